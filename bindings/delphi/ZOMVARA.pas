{ ZOMVARA from Delphi and Free Pascal (fpc -Mdelphi): the exports of the
  key-card library, ZOMVARA.dll on Windows and libzomvara.so.2 elsewhere.

  The raw declarations come first, one per function of zomvara.h in its
  order, cdecl, with the header's exact types: Byte for an 8-bit result
  (only the low byte of the return register is the library's), Int32 for
  int32_t. Then a thin layer (the Zv* routines) over the awkward parts:
  GB2312 texts, the length-prefixed texts of the batches, OLE dates, the
  wide strings the library hands out, the message handler and exceptions.

  The wide strings of ReadCard and IssueCard are PWideChar, never
  WideString: off Windows they are the library's own length-prefixed UTF-16
  allocation, which WideString would misread and free with the wrong
  allocator. ZvTakeWideString copies one into a UnicodeString and frees it
  with zv_FreeWideString.

  Free Pascal off Windows converts code page 936 through the cwstring unit,
  which this unit uses. }
unit ZOMVARA;

{$IFDEF FPC}
{$MODE DELPHI}
{$ENDIF}

interface

uses
{$IFDEF FPC}{$IFDEF UNIX}
  cwstring,
{$ENDIF}{$ENDIF}
  SysUtils;

const
{$IFDEF MSWINDOWS}
  ZomvaraLibrary = 'ZOMVARA.dll';
{$ELSE}
  ZomvaraLibrary = 'libzomvara.so.2';
{$ENDIF}

  { Result codes of the card exports (enum zv_result). }
  ZV_RC_OK = 0;
  ZV_RC_NO_CARD = 1;
  ZV_RC_FOREIGN_CARD = 2;
  ZV_RC_AUTH_FAILED = 3;
  ZV_RC_DEVICE_FAILED = 4;
  ZV_RC_OTHER_ENCODER = 5;
  ZV_RC_NEW_CARD = 7;
  ZV_RC_ALREADY_ISSUED = 9;
  ZV_RC_EXCEPTION = 10;

  { The icon of a message box (enum zv_message_icon). }
  ZV_ICON_NONE = 0;
  ZV_ICON_INFORMATION = 1;
  ZV_ICON_WARNING = 2;
  ZV_ICON_ERROR = 3;

  { What a progress report counts (enum zv_progress_kind). }
  ZV_PROGRESS_RECORD_BLOCK = 1;
  ZV_PROGRESS_BATCH_CARD = 2;

  { Why the calling thread's last call failed (enum zv_reason). }
  ZV_REASON_NONE = 0;
  ZV_REASON_ARGUMENT = 1;
  ZV_REASON_REENTERED = 2;
  ZV_REASON_NO_LINK = 3;
  ZV_REASON_PORT = 4;
  ZV_REASON_PORT_BUSY = 5;
  ZV_REASON_NO_ANSWER = 6;
  ZV_REASON_NO_CARD = 7;
  ZV_REASON_CARD = 8;
  ZV_REASON_SETTINGS = 9;
  ZV_REASON_REGISTRY = 10;
  ZV_REASON_FILE = 11;
  ZV_REASON_DATABASE = 12;
  ZV_REASON_SERVICE = 13;
  ZV_REASON_SYSTEM = 14;
  ZV_REASON_INTERNAL = 15;
  ZV_REASON_CARD_LEFT = 16;

type
  PZvInt32 = ^Int32;
  PZvInt64 = ^Int64;
  PZvByte = ^Byte;
  PZvText = ^PAnsiChar;
  PZvWideText = ^PWideChar;

  { The library's narrow texts: code page 936, of which GB2312 is the core. }
  Gb2312String = type AnsiString(936);

  { void (*zv_message_handler)(const char *text, const char *caption, int icon, void *context) }
  TZvMessageHandler = procedure(text: PAnsiChar; caption: PAnsiChar; icon: Integer; context: Pointer); cdecl;
  { void (*zv_progress_callback)(int32_t kind, int32_t current, int32_t total, void *context) }
  TZvProgressCallback = procedure(kind: Int32; current: Int32; total: Int32; context: Pointer); cdecl;
  { void (*zv_socket_log)(const char *request, const char *reply, void *context) }
  TZvSocketLog = procedure(request: PAnsiChar; reply: PAnsiChar; context: Pointer); cdecl;

function GetCardMsg(code: Int32): PAnsiChar; cdecl; external ZomvaraLibrary;
function GetDLLInfo(buffer: PAnsiChar): Int32; cdecl; external ZomvaraLibrary;
function init(connType: Int32; path: PAnsiChar): Byte; cdecl; external ZomvaraLibrary;
function initconnect: Byte; cdecl; external ZomvaraLibrary;
function InitPort(port: Int32): Byte; cdecl; external ZomvaraLibrary;
function setserver(server: PAnsiChar; user: PAnsiChar; password: PAnsiChar): Byte; cdecl; external ZomvaraLibrary;
function SetCard(name: PAnsiChar): Byte; cdecl; external ZomvaraLibrary;
function OpenPort: Int32; cdecl; external ZomvaraLibrary;
function pbOpenPort: Int32; cdecl; external ZomvaraLibrary;
procedure ClosePort; cdecl; external ZomvaraLibrary;
function beep: Byte; cdecl; external ZomvaraLibrary;
function _beep: Byte; cdecl; external ZomvaraLibrary;
function ReadCard(reply: PZvWideText): Int32; cdecl; external ZomvaraLibrary;
function ReadCard2(roomAndTimes: PZvText; cardNumberHex: PZvText): Byte; cdecl; external ZomvaraLibrary;
function pbReadCard(roomAndTimes: PAnsiChar; cardNumberHex: PAnsiChar): Int32; cdecl; external ZomvaraLibrary;
function GetCardInfo: Int32; cdecl; external ZomvaraLibrary;
function GetCardNo(cardNumberHex: PAnsiChar): Byte; cdecl; external ZomvaraLibrary;
function Get_CardNum(cardNumber: PZvInt64): Byte; cdecl; external ZomvaraLibrary;
function testpchar(buffer: PAnsiChar): Byte; cdecl; external ZomvaraLibrary;
function IssueCard(request: PWideChar; cardNumberText: PZvWideText; cardDataHex: PZvWideText): Int32; cdecl; external ZomvaraLibrary;
function IssueCard2(roomAndTimes: PAnsiChar; issueTypeFlag: Byte): Int32; cdecl; external ZomvaraLibrary;
function IssueData(command: PAnsiChar; cardNumberHex: PAnsiChar): Int32; cdecl; external ZomvaraLibrary;
function CancelCard: Int32; cdecl; external ZomvaraLibrary;
function ReadData(cardSummary: PAnsiChar): Int32; cdecl; external ZomvaraLibrary;
function ReadRecord(recordsText: PAnsiChar): Int32; cdecl; external ZomvaraLibrary;
function ReadLock: Int32; cdecl; external ZomvaraLibrary;
function Restore: Byte; cdecl; external ZomvaraLibrary;
function MoreCard(roomNo: PByte; ownName: PByte; operatorName: PByte; loss: Int32; cardCount: Byte;
  checkIn: Double; checkOut: Double): Int32; cdecl; external ZomvaraLibrary;
function MoreRoom(roomList: PByte; ownName: PByte; operatorName: PByte; loss: Int32;
  checkIn: Double; checkOut: Double): Int32; cdecl; external ZomvaraLibrary;
function Sql_link(statement: PAnsiChar; rows: PZvInt32): Byte; cdecl; external ZomvaraLibrary;
function Sql_Exec(statement: PAnsiChar; rows: PZvInt32): Byte; cdecl; external ZomvaraLibrary;
function StarStocket(port: Int32): Int32; cdecl; external ZomvaraLibrary;
function StopStocket: Int32; cdecl; external ZomvaraLibrary;
function zv_GetSocketPort: Int32; cdecl; external ZomvaraLibrary;
procedure zv_FreeWideString(text: PWideChar); cdecl; external ZomvaraLibrary;
procedure zv_SetMessageHandler(handler: TZvMessageHandler; context: Pointer); cdecl; external ZomvaraLibrary;
function zv_GetSettingsJson(buffer: PAnsiChar; size: Int32): Int32; cdecl; external ZomvaraLibrary;
procedure zv_SetProgressCallback(callback: TZvProgressCallback; context: Pointer); cdecl; external ZomvaraLibrary;
function zv_GetLastError(buffer: PAnsiChar; size: Int32): Int32; cdecl; external ZomvaraLibrary;
function zv_SetDevice(device: PAnsiChar): Int32; cdecl; external ZomvaraLibrary;
function zv_ProbeDevice(device: PAnsiChar; identity: PZvByte): Int32; cdecl; external ZomvaraLibrary;
function zv_GetNewSiteKey(registryPath: PAnsiChar; size: Int32): Int32; cdecl; external ZomvaraLibrary;
function zv_SetSocketAddress(address: PAnsiChar): Int32; cdecl; external ZomvaraLibrary;
function zv_GetSocketAddress(buffer: PAnsiChar; size: Int32): Int32; cdecl; external ZomvaraLibrary;
procedure zv_SetSocketLog(log: TZvSocketLog; context: Pointer); cdecl; external ZomvaraLibrary;

{ ---- The convenience layer ---------------------------------------------- }

type
  { An export that did not succeed: its name, result code and the reason
    zv_GetLastError gave right after it. }
  EZomvara = class(Exception)
  public
    ExportName: string;
    Code: Int32;
    Reason: Int32;
    ReasonText: UnicodeString;
    constructor CreateFor(const AExportName: string; ACode: Int32);
  end;

  { Receives every message box of the library, texts converted. }
  TZvMessageProc = procedure(const Text, Caption: UnicodeString; Icon: Integer);

{ Raises EZomvara unless Code is ZV_RC_OK. }
procedure ZvCheck(const ExportName: string; Code: Int32);
{ The calling thread's last failure: its reason, and its text (UTF-8). }
function ZvLastError(out Text: UnicodeString): Int32;

function ZvToGb2312(const Text: UnicodeString): Gb2312String;
function ZvFromGb2312(Text: PAnsiChar): UnicodeString;
{ A batch text: a length byte, then at most 255 GB2312 bytes. }
function ZvPrefixed(const Text: UnicodeString): TBytes;
{ The text of a wide string the library handed out, which is then freed. }
function ZvTakeWideString(Text: PWideChar): UnicodeString;
{ TDateTime counts days from 30 December 1899 as OLE dates do: these only
  name the crossing. }
function ZvToOleDate(const Moment: TDateTime): Double;
function ZvFromOleDate(const Value: Double): TDateTime;

function ZvCardMessage(Code: Int32): UnicodeString;
function ZvDllInfo: UnicodeString;
{ Nil restores the library's default handler. An exception of the handler is
  dropped: it must not unwind through the library. }
procedure ZvSetMessageHandler(Handler: TZvMessageProc);

{ The open-work-close card exports. }
procedure ZvIssueCard(const Request: UnicodeString; out CardNumber, CardData: UnicodeString);
function ZvReadCard: UnicodeString;
procedure ZvCancelCard;
function ZvMoreCard(const Room, Guest, OperatorName: UnicodeString; Count: Byte;
  const CheckIn, CheckOut: TDateTime; Loss: Boolean = False): Int32;

{ The link-holding exports: between pbOpenPort and ClosePort. }
function ZvReadData: UnicodeString;
function ZvIssueData(const Command: UnicodeString): UnicodeString;
function ZvCardNumber: UnicodeString;

implementation

constructor EZomvara.CreateFor(const AExportName: string; ACode: Int32);
var
  Detail: UnicodeString;
begin
  ExportName := AExportName;
  Code := ACode;
  Reason := ZvLastError(ReasonText);
  Detail := ReasonText;
  if Detail = '' then
    Detail := 'no reason given';
  inherited Create(Format('%s returned %d: %s', [AExportName, ACode, string(Detail)]));
end;

procedure ZvCheck(const ExportName: string; Code: Int32);
begin
  if Code <> ZV_RC_OK then
    raise EZomvara.CreateFor(ExportName, Code);
end;

function ZvLastError(out Text: UnicodeString): Int32;
var
  Buffer: array[0..511] of AnsiChar;
begin
  FillChar(Buffer, SizeOf(Buffer), 0);
  Result := zv_GetLastError(@Buffer[0], SizeOf(Buffer));
  Text := UTF8Decode(UTF8String(PAnsiChar(@Buffer[0])));
  { An unknown, newer reason counts as internal. }
  if (Result < ZV_REASON_NONE) or (Result > ZV_REASON_CARD_LEFT) then
    Result := ZV_REASON_INTERNAL;
end;

function ZvToGb2312(const Text: UnicodeString): Gb2312String;
begin
  if Pos(#0, Text) > 0 then
    raise EConvertError.Create('a text for the library cannot hold NUL');
  Result := Gb2312String(Text);
  { The conversion writes '?' for a character GB2312 cannot hold: refused. }
  if UnicodeString(Result) <> Text then
    raise EConvertError.CreateFmt('"%s" holds a character that GB2312 cannot write', [string(Text)]);
end;

function ZvFromGb2312(Text: PAnsiChar): UnicodeString;
var
  Raw: RawByteString;
begin
  Result := '';
  if Text = nil then
    Exit;
  SetString(Raw, Text, StrLen(Text));
  SetCodePage(Raw, 936, False);
  Result := UnicodeString(Raw);
end;

function ZvPrefixed(const Text: UnicodeString): TBytes;
var
  Bytes: Gb2312String;
begin
  Result := nil;
  Bytes := ZvToGb2312(Text);
  if Length(Bytes) > 255 then
    raise EConvertError.CreateFmt('a batch text holds at most 255 bytes, not %d', [Length(Bytes)]);
  SetLength(Result, Length(Bytes) + 1);
  Result[0] := Length(Bytes);
  if Length(Bytes) > 0 then
    Move(Bytes[1], Result[1], Length(Bytes));
end;

function ZvTakeWideString(Text: PWideChar): UnicodeString;
var
  Size: Int32;
begin
  Result := '';
  if Text = nil then
    Exit;
  try
    { The system's layout: a 4-byte byte count before the first code unit. }
    Size := PZvInt32(PByte(Text) - 4)^;
    SetString(Result, Text, Size div 2);
  finally
    zv_FreeWideString(Text);
  end;
end;

function ZvToOleDate(const Moment: TDateTime): Double;
begin
  Result := Moment;
end;

function ZvFromOleDate(const Value: Double): TDateTime;
begin
  Result := Value;
end;

function ZvCardMessage(Code: Int32): UnicodeString;
begin
  Result := ZvFromGb2312(GetCardMsg(Code));
end;

type
  { A buffer large enough for every short text an export writes. }
  TZvShortBuffer = array[0..63] of AnsiChar;

{ The text an export wrote into Buffer, once its code says it did. }
function Filled(const ExportName: string; Code: Int32; const Buffer: TZvShortBuffer): UnicodeString;
begin
  ZvCheck(ExportName, Code);
  Result := ZvFromGb2312(@Buffer[0]);
end;

function ZvDllInfo: UnicodeString;
var
  Buffer: TZvShortBuffer;
begin
  Result := Filled('GetDLLInfo', GetDLLInfo(@Buffer[0]), Buffer);
end;

var
  MessageProc: TZvMessageProc = nil;

procedure ReceiveMessage(text: PAnsiChar; caption: PAnsiChar; icon: Integer; context: Pointer); cdecl;
begin
  { An exception must not unwind through the library. }
  try
    if Assigned(MessageProc) then
      MessageProc(ZvFromGb2312(text), ZvFromGb2312(caption), icon);
  except
  end;
end;

procedure ZvSetMessageHandler(Handler: TZvMessageProc);
begin
  MessageProc := Handler;
  if Assigned(Handler) then
    zv_SetMessageHandler(ReceiveMessage, nil)
  else
    zv_SetMessageHandler(nil, nil);
end;

procedure ZvIssueCard(const Request: UnicodeString; out CardNumber, CardData: UnicodeString);
var
  Number, Data: PWideChar;
  Code: Int32;
  Failure: EZomvara;
begin
  Number := nil;
  Data := nil;
  Code := IssueCard(PWideChar(Request), @Number, @Data);
  { The reason is taken before the strings are freed: every export clears it. }
  Failure := nil;
  if Code <> ZV_RC_OK then
    Failure := EZomvara.CreateFor('IssueCard', Code);
  CardNumber := ZvTakeWideString(Number);
  CardData := ZvTakeWideString(Data);
  if Failure <> nil then
    raise Failure;
end;

function ZvReadCard: UnicodeString;
var
  Reply: PWideChar;
  Code: Int32;
  Failure: EZomvara;
begin
  Reply := nil;
  Code := ReadCard(@Reply);
  Failure := nil;
  if Code <> ZV_RC_OK then
    Failure := EZomvara.CreateFor('ReadCard', Code);
  Result := ZvTakeWideString(Reply);
  if Failure <> nil then
    raise Failure;
end;

procedure ZvCancelCard;
begin
  ZvCheck('CancelCard', CancelCard);
end;

function ZvMoreCard(const Room, Guest, OperatorName: UnicodeString; Count: Byte;
  const CheckIn, CheckOut: TDateTime; Loss: Boolean): Int32;
var
  RoomText, GuestText, OperatorText: TBytes;
begin
  RoomText := ZvPrefixed(Room);
  GuestText := ZvPrefixed(Guest);
  OperatorText := ZvPrefixed(OperatorName);
  Result := MoreCard(@RoomText[0], @GuestText[0], @OperatorText[0], Ord(Loss), Count,
    ZvToOleDate(CheckIn), ZvToOleDate(CheckOut));
end;

function ZvReadData: UnicodeString;
var
  Summary: TZvShortBuffer;
begin
  Result := Filled('ReadData', ReadData(@Summary[0]), Summary);
end;

function ZvIssueData(const Command: UnicodeString): UnicodeString;
var
  Number: TZvShortBuffer;
begin
  Result := Filled('IssueData', IssueData(PAnsiChar(ZvToGb2312(Command)), @Number[0]), Number);
end;

function ZvCardNumber: UnicodeString;
var
  Number: TZvShortBuffer;
begin
  Result := Filled('GetCardNo', GetCardNo(@Number[0]), Number);
end;

end.
