{ An example host: issues a guest card, reads it back, holds the link for a
  look at the card, and cancels it. Run it in the desk's folder (sys.ini
  naming the encoder's port), with a blank card on the encoder. }
program FrontDesk;

{$IFDEF FPC}
{$MODE DELPHI}
{$ENDIF}
{$IFDEF MSWINDOWS}
{$APPTYPE CONSOLE}
{$ENDIF}

uses
  SysUtils, ZOMVARA;

procedure ShowMessage(const Text, Caption: UnicodeString; Icon: Integer);
begin
  WriteLn('[', UTF8Encode(Caption), '] ', UTF8Encode(Text));
end;

var
  Number, Image: UnicodeString;
begin
  initconnect;
  ZvSetMessageHandler(ShowMessage);
  try
    ZvIssueCard('[{"amount":1,"category":1,"type":1,"issueType":0,"roomNo":"001002003000",' +
      '"beginTime":"2024-05-06 12:30","endTime":"2024-05-07 12:00","chainNo":"12345678"}]', Number, Image);
    WriteLn('issued card ', UTF8Encode(Number));
    WriteLn('read: ', UTF8Encode(ZvReadCard));
    ZvCheck('pbOpenPort', pbOpenPort);
    try
      WriteLn('summary: ', UTF8Encode(ZvReadData));
    finally
      ClosePort;
    end;
    ZvCancelCard;
  except
    on Failure: EZomvara do
    begin
      WriteLn(ErrOutput, Failure.Message, ' (', UTF8Encode(ZvCardMessage(Failure.Code)), ')');
      Halt(1);
    end;
  end;
end.
