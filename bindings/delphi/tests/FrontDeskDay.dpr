{ A front-desk day through the unit, against the simulated encoder that
  tests/bindings/desk-day starts (a blank card 1A2B3C4D on it, room 101 in
  the register). Exits 0 when every check holds. }
program FrontDeskDay;

{$IFDEF FPC}
{$MODE DELPHI}
{$CODEPAGE UTF8}
{$ENDIF}
{$IFDEF MSWINDOWS}
{$APPTYPE CONSOLE}
{$ENDIF}

uses
  SysUtils, DateUtils, ZOMVARA;

const
  Request = '[{"amount":1,"category":1,"type":1,"issueType":0,"roomNo":"001002003000",' +
    '"beginTime":"2024-05-06 12:30","endTime":"2024-05-07 12:00","chainNo":"12345678"}]';
  CardNumber = '439041101'; { 0x1A2B3C4D }

var
  Failures: Integer = 0;
  Prompts: UnicodeString = '';
  Captions: UnicodeString = '';

procedure Check(Ok: Boolean; const What: string);
begin
  if not Ok then
  begin
    WriteLn(ErrOutput, 'FrontDeskDay: ', What);
    Inc(Failures);
  end;
end;

procedure Equal(const Expected, Actual: UnicodeString; const What: string); overload;
begin
  Check(Expected = Actual, What + ': expected ' + UTF8Encode(Expected) + ', got ' + UTF8Encode(Actual));
end;

procedure Equal(Expected, Actual: Int64; const What: string); overload;
begin
  Check(Expected = Actual, Format('%s: expected %d, got %d', [What, Expected, Actual]));
end;

{ The batch's prompts: the desk lays the next card and acknowledges. }
procedure AnswerPrompt(const Text, Caption: UnicodeString; Icon: Integer);
begin
  Prompts := Prompts + Text + '|';
  Captions := Captions + Caption + '|';
end;

procedure ExpectRefused(Code: Int32; Reason: Int32; const What: string);
begin
  { Called from an except block: the exception in flight is the export's. }
  Check(ExceptObject is EZomvara, What + ': not an EZomvara');
  if ExceptObject is EZomvara then
  begin
    Equal(Code, EZomvara(ExceptObject).Code, What);
    if Reason >= 0 then
      Equal(Reason, EZomvara(ExceptObject).Reason, What + ' (reason)');
  end;
end;

var
  Number, Image: UnicodeString;
  Rows: Int32;
  Bytes: TBytes;
  Serial: array[0..15] of AnsiChar;
  RoomAndTimes: array[0..31] of AnsiChar;
  Ole: Double;
begin
  Equal('KV-ALL-Ver2.0', ZvDllInfo, 'GetDLLInfo');
  Equal(UnicodeString('操作成功'), ZvCardMessage(ZV_RC_OK), 'GetCardMsg(0)');
  Check(GetCardMsg(2) = nil, 'GetCardMsg(2) is not nil');
  Equal(1, initconnect, 'initconnect');
  Ole := ZvToOleDate(EncodeDateTime(2024, 5, 6, 12, 0, 0, 0));
  Check(Ole = 45418.5, 'OLE date of 2024-05-06 12:00');
  Bytes := ZvPrefixed('李雷');
  Check((Length(Bytes) = 5) and (Bytes[0] = 4) and (Bytes[1] = $C0) and (Bytes[2] = $EE),
    'length-prefixed GB2312 text');
  { A character GB2312 cannot hold is refused, not written as '?'. }
  try
    ZvPrefixed('Zoë');
    Check(False, 'the GB2312 text of Zoë was made');
  except
    on EConvertError do ;
  end;

  { The day opens: the first open makes the site key. }
  Equal(ZV_RC_OK, OpenPort, 'OpenPort');
  ClosePort;
  try
    ZvReadCard;
    Check(False, 'ReadCard of the blank card succeeded');
  except
    ExpectRefused(ZV_RC_NEW_CARD, -1, 'ReadCard of the blank card');
  end;

  ZvIssueCard(Request, Number, Image);
  Equal(CardNumber, Number, 'IssueCard''s card number');
  Equal(64, Length(Image), 'IssueCard''s image');
  Equal('{type:1,chainNo:"12345678","001002003","2024-05-06 12:30","2024-05-07 12:00","' + CardNumber +
    '"}', ZvReadCard, 'ReadCard');

  Equal(ZV_RC_OK, pbOpenPort, 'pbOpenPort');
  try
    Equal(1, beep, 'beep');
    Equal('1A2B3C4D', ZvCardNumber, 'GetCardNo');
    Equal(ZV_RC_OK, pbReadCard(@RoomAndTimes[0], @Serial[0]), 'pbReadCard');
    Equal('00100200324050612302405071200', ZvFromGb2312(@RoomAndTimes[0]), 'pbReadCard''s text');
    Equal('T0|R1-2-3|S0|C1A2B3C4D|D2405061230|O2405071200|L0', ZvReadData, 'ReadData');
    try
      ZvIssueData('T4|R3');
      Check(False, 'IssueData on an issued card succeeded');
    except
      ExpectRefused(ZV_RC_ALREADY_ISSUED, -1, 'IssueData on an issued card');
    end;
  finally
    ClosePort;
  end;
  { Closed: a link-holding export says why. }
  try
    ZvReadData;
    Check(False, 'ReadData without a link succeeded');
  except
    ExpectRefused(ZV_RC_DEVICE_FAILED, ZV_REASON_NO_LINK, 'ReadData without a link');
  end;

  ZvCancelCard;
  try
    ZvReadCard;
    Check(False, 'ReadCard after CancelCard succeeded');
  except
    ExpectRefused(ZV_RC_NEW_CARD, -1, 'ReadCard after CancelCard');
  end;

  { A batch of two cards for room 101; the desk answers each prompt. }
  ZvSetMessageHandler(AnswerPrompt);
  Equal(2, ZvMoreCard('101', '李雷', '前台', 2, EncodeDateTime(2024, 5, 6, 14, 0, 0, 0),
    EncodeDateTime(2024, 5, 8, 12, 0, 0, 0)), 'MoreCard');
  ZvSetMessageHandler(nil);
  Equal('共发行2张卡,请放上第1卡片|共发行2张卡,请放上第2卡片|', Prompts, 'the batch''s prompts');
  Equal('提示|提示|', Captions, 'the prompts'' captions');
  Equal('{type:1,chainNo:"12345678","001001101","2024-05-06 14:00","2024-05-08 12:00","' + CardNumber +
    '"}', ZvReadCard, 'ReadCard after the batch');
  Rows := -1;
  Equal(1, Sql_link(PAnsiChar(ZvToGb2312('select * from issue_card_log where own_name = ''李雷''')), @Rows),
    'Sql_link');
  Equal(2, Rows, 'the batch''s register rows');

  ZvCancelCard;
  if Failures = 0 then
    WriteLn('FrontDeskDay: all checks passed');
  Halt(Ord(Failures <> 0));
end.
