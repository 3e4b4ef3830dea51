// ZOMVARA from C# and the other .NET languages: the exports of the key-card
// library (ZOMVARA.dll on Windows, libzomvara.so.2 elsewhere).
//
// Native holds the raw P/Invoke declarations, one per function of zomvara.h
// in its order; Desk and Link a thin layer over the awkward parts: GB2312
// texts, the length-prefixed texts of the batches, OLE dates, the wide
// strings the library hands out, the message handler and a held link.
//
// Narrow texts go in as NUL-terminated GB2312 bytes (Gb2312.Text) and come
// back in byte buffers or as addresses (Gb2312.FromAddress). The wide strings
// of ReadCard and IssueCard are `out IntPtr`, taken over by a WideString
// handle that frees them with zv_FreeWideString: the runtime's own BSTR free
// would be wrong off Windows. Code page 936 needs I18N.CJK on Mono, and
// CodePagesEncodingProvider registered on .NET (Core).
//
// On Mono off Windows, map the library's name in <program>.exe.config:
//   <configuration><dllmap dll="ZOMVARA.dll" target="libzomvara.so.2" os="!windows"/></configuration>
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Zomvara
{
    /// <summary>Result codes of the card exports (enum zv_result).</summary>
    public enum Result
    {
        Ok = 0,
        NoCard = 1,
        ForeignCard = 2,
        AuthFailed = 3,
        DeviceFailed = 4,
        OtherEncoder = 5,
        NewCard = 7,
        AlreadyIssued = 9,
        Exception = 10,
    }

    /// <summary>The icon of a message box (enum zv_message_icon).</summary>
    public enum Icon
    {
        None = 0,
        Information = 1,
        Warning = 2,
        Error = 3,
    }

    /// <summary>Why the calling thread's last call failed (enum zv_reason).</summary>
    public enum Reason
    {
        None = 0,
        Argument = 1,
        Reentered = 2,
        NoLink = 3,
        Port = 4,
        PortBusy = 5,
        NoAnswer = 6,
        NoCard = 7,
        Card = 8,
        Settings = 9,
        Registry = 10,
        File = 11,
        Database = 12,
        Service = 13,
        System = 14,
        Internal = 15,
        CardLeft = 16,
    }

    /// <summary>What a progress report counts (enum zv_progress_kind).</summary>
    public enum ProgressKind
    {
        RecordBlock = 1,
        BatchCard = 2,
    }

    /// <summary>void (*zv_message_handler)(const char *text, const char *caption, int icon, void *context)</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void MessageHandler(IntPtr text, IntPtr caption, int icon, IntPtr context);

    /// <summary>void (*zv_progress_callback)(int32_t kind, int32_t current, int32_t total, void *context)</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void ProgressCallback(int kind, int current, int total, IntPtr context);

    /// <summary>void (*zv_socket_log)(const char *request, const char *reply, void *context)</summary>
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void SocketLog(IntPtr request, IntPtr reply, IntPtr context);

    /// <summary>The exports as the library declares them. 8-bit results are byte:
    /// only the low byte of the return register is the library's.</summary>
    public static class Native
    {
        public const string Library = "ZOMVARA.dll";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr GetCardMsg(int code);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int GetDLLInfo(byte[] buffer);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte init(int connType, byte[] path);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte initconnect();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte InitPort(int port);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte setserver(byte[] server, byte[] user, byte[] password);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte SetCard(byte[] name);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int OpenPort();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int pbOpenPort();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void ClosePort();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte beep();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte _beep();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int ReadCard(out IntPtr reply);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte ReadCard2(out IntPtr roomAndTimes, out IntPtr cardNumberHex);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int pbReadCard(byte[] roomAndTimes, byte[] cardNumberHex);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int GetCardInfo();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte GetCardNo(byte[] cardNumberHex);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte Get_CardNum(out long cardNumber);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte testpchar(byte[] buffer);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int IssueCard([MarshalAs(UnmanagedType.LPWStr)] string request,
                                           out IntPtr cardNumberText, out IntPtr cardDataHex);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int IssueCard2(byte[] roomAndTimes, byte issueTypeFlag);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int IssueData(byte[] command, byte[] cardNumberHex);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int CancelCard();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int ReadData(byte[] cardSummary);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int ReadRecord(byte[] recordsText);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int ReadLock();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte Restore();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int MoreCard(byte[] roomNo, byte[] ownName, byte[] operatorName, int loss,
                                          byte cardCount, double checkIn, double checkOut);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int MoreRoom(byte[] roomList, byte[] ownName, byte[] operatorName, int loss,
                                          double checkIn, double checkOut);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte Sql_link(byte[] statement, out int rows);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern byte Sql_Exec(byte[] statement, out int rows);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int StarStocket(int port);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int StopStocket();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zv_GetSocketPort();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void zv_FreeWideString(IntPtr text);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void zv_SetMessageHandler(MessageHandler handler, IntPtr context);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zv_GetSettingsJson(byte[] buffer, int size);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void zv_SetProgressCallback(ProgressCallback callback, IntPtr context);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zv_GetLastError(byte[] buffer, int size);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zv_SetDevice(byte[] device);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zv_ProbeDevice(byte[] device, out byte identity);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zv_GetNewSiteKey(byte[] registryPath, int size);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zv_SetSocketAddress(byte[] address);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int zv_GetSocketAddress(byte[] buffer, int size);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void zv_SetSocketLog(SocketLog log, IntPtr context);
    }

    /// <summary>The library's narrow texts: code page 936, of which GB2312 is the core.</summary>
    public static class Gb2312
    {
        private static Encoding encoding;

        public static Encoding Encoding
        {
            get
            {
                // A character GB2312 cannot hold is refused, not written as '?'.
                if (encoding == null)
                    encoding = Encoding.GetEncoding(936, EncoderFallback.ExceptionFallback,
                                                    DecoderFallback.ReplacementFallback);
                return encoding;
            }
        }

        private static byte[] Bytes(string text)
        {
            try
            {
                return Encoding.GetBytes(text);
            }
            catch (EncoderFallbackException failure)
            {
                string unknown = failure.CharUnknown != '\0'
                                     ? failure.CharUnknown.ToString()
                                     : new string(new[] { failure.CharUnknownHigh, failure.CharUnknownLow });
                throw new ArgumentException("\"" + text + "\" holds '" + unknown + "', which GB2312 cannot write",
                                            failure);
            }
        }

        /// <summary>A text as NUL-terminated GB2312 bytes, for a const char * argument.</summary>
        public static byte[] Text(string text)
        {
            if (text == null)
                return null;
            if (text.IndexOf('\0') >= 0)
                throw new ArgumentException("a text for the library cannot hold NUL");
            byte[] bytes = Bytes(text);
            Array.Resize(ref bytes, bytes.Length + 1);
            return bytes;
        }

        /// <summary>A batch text: a length byte, then at most 255 GB2312 bytes.</summary>
        public static byte[] Prefixed(string text)
        {
            byte[] bytes = Bytes(text);
            if (bytes.Length > 255)
                throw new ArgumentException("a batch text holds at most 255 bytes, not " + bytes.Length);
            byte[] prefixed = new byte[bytes.Length + 1];
            prefixed[0] = (byte)bytes.Length;
            Array.Copy(bytes, 0, prefixed, 1, bytes.Length);
            return prefixed;
        }

        /// <summary>The text of a buffer the library filled, up to its NUL.</summary>
        public static string FromBuffer(byte[] buffer)
        {
            int length = Array.IndexOf(buffer, (byte)0);
            return Encoding.GetString(buffer, 0, length < 0 ? buffer.Length : length);
        }

        /// <summary>The NUL-terminated text at an address of the library; null for IntPtr.Zero.</summary>
        public static string FromAddress(IntPtr address)
        {
            if (address == IntPtr.Zero)
                return null;
            int length = 0;
            while (Marshal.ReadByte(address, length) != 0)
                ++length;
            byte[] bytes = new byte[length];
            Marshal.Copy(address, bytes, 0, length);
            return Encoding.GetString(bytes);
        }
    }

    /// <summary>A wide string the library handed out (ReadCard, IssueCard), freed with
    /// zv_FreeWideString. Its layout is the system's: a 4-byte byte count before the
    /// first UTF-16LE code unit.</summary>
    public sealed class WideString : SafeHandle
    {
        public WideString(IntPtr address) : base(IntPtr.Zero, true)
        {
            SetHandle(address);
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            Native.zv_FreeWideString(handle);
            return true;
        }

        /// <summary>The text; null for a string the library did not hand out.</summary>
        public string Text
        {
            get
            {
                if (IsInvalid || IsClosed)
                    return null;
                int bytes = Marshal.ReadInt32(handle, -4);
                return Marshal.PtrToStringUni(handle, bytes / 2);
            }
        }

        /// <summary>Takes the string at address over, copies its text and frees it.</summary>
        public static string Take(IntPtr address)
        {
            using (WideString text = new WideString(address))
                return text.Text;
        }
    }

    /// <summary>An export that did not succeed: its name, result code and the reason
    /// zv_GetLastError gave right after it.</summary>
    public class ZomvaraException : Exception
    {
        public string Export { get; private set; }
        public int Code { get; private set; }
        public Reason Reason { get; private set; }
        public string ReasonText { get; private set; }

        public ZomvaraException(string export, int code, Reason reason, string reasonText)
            : base(export + " returned " + code + ": " + (reasonText.Length > 0 ? reasonText : "no reason given"))
        {
            Export = export;
            Code = code;
            Reason = reason;
            ReasonText = reasonText;
        }

        /// <summary>Result.Ok .. Result.Exception, as the export's code says.</summary>
        public Result Result
        {
            get { return (Result)Code; }
        }

        /// <summary>The exception for an export's code, with the calling thread's last failure.</summary>
        public static ZomvaraException Of(string export, int code)
        {
            string text;
            Reason reason = Desk.LastError(out text);
            return new ZomvaraException(export, code, reason, text);
        }

        internal static void Check(string export, int code)
        {
            if (code != (int)Result.Ok)
                throw Of(export, code);
        }
    }

    /// <summary>The exports that need no held link, as .NET calls.</summary>
    public static class Desk
    {
        // The library may still call the function it took just before a change,
        // from another thread or from inside the handler being replaced: so it is
        // given one delegate of each kind, made once and never collected, which
        // calls the host's current one.
        private static readonly object callbacksLock = new object();
        private static volatile Action<string, string, Icon> messageHandler;
        private static volatile Action<ProgressKind, int, int> progressCallback;
        private static readonly MessageHandler messageTrampoline = ReceiveMessage;
        private static readonly ProgressCallback progressTrampoline = ReceiveProgress;

        private static void ReceiveMessage(IntPtr text, IntPtr caption, int icon, IntPtr context)
        {
            Action<string, string, Icon> handler = messageHandler;
            if (handler == null)
                return;
            // An exception must not unwind through the library's frames: it is dropped.
            try
            {
                handler(Gb2312.FromAddress(text), Gb2312.FromAddress(caption), (Icon)icon);
            }
            catch (Exception)
            {
            }
        }

        private static void ReceiveProgress(int kind, int current, int total, IntPtr context)
        {
            Action<ProgressKind, int, int> callback = progressCallback;
            if (callback == null)
                return;
            try
            {
                callback((ProgressKind)kind, current, total);
            }
            catch (Exception)
            {
            }
        }

        /// <summary>The calling thread's last failure: its reason and text (UTF-8).</summary>
        public static Reason LastError(out string text)
        {
            byte[] buffer = new byte[512];
            int reason = Native.zv_GetLastError(buffer, buffer.Length);
            int length = Array.IndexOf(buffer, (byte)0);
            text = Encoding.UTF8.GetString(buffer, 0, length < 0 ? buffer.Length : length);
            // An unknown, newer reason counts as internal.
            return Enum.IsDefined(typeof(Reason), reason) ? (Reason)reason : Reason.Internal;
        }

        /// <summary>The library's text of a result code, or null.</summary>
        public static string CardMessage(int code)
        {
            return Gb2312.FromAddress(Native.GetCardMsg(code));
        }

        /// <summary>The text an export writes into a buffer of the caller, once its
        /// code says it did; 64 bytes hold every short text of the exports.</summary>
        internal static string Filled(string export, Func<byte[], int> call)
        {
            byte[] buffer = new byte[64];
            ZomvaraException.Check(export, call(buffer));
            return Gb2312.FromBuffer(buffer);
        }

        public static string DllInfo()
        {
            return Filled("GetDLLInfo", Native.GetDLLInfo);
        }

        /// <summary>Loads the settings; true when the whole load succeeded.</summary>
        public static bool InitConnect()
        {
            return Native.initconnect() == 1;
        }

        /// <summary>OpenPort: a fresh link with the keys loaded into the encoder.</summary>
        public static void OpenPort()
        {
            ZomvaraException.Check("OpenPort", Native.OpenPort());
        }

        public static void ClosePort()
        {
            Native.ClosePort();
        }

        /// <summary>Every message box of the library goes to handler(text, caption, icon);
        /// null restores the library's default. An exception of the handler is dropped.</summary>
        public static void SetMessageHandler(Action<string, string, Icon> handler)
        {
            lock (callbacksLock)
            {
                messageHandler = handler;
                Native.zv_SetMessageHandler(handler == null ? null : messageTrampoline, IntPtr.Zero);
            }
        }

        /// <summary>callback(kind, current, total) on the running export's thread;
        /// null removes it. It must not call into the library.</summary>
        public static void SetProgressCallback(Action<ProgressKind, int, int> callback)
        {
            lock (callbacksLock)
            {
                progressCallback = callback;
                Native.zv_SetProgressCallback(callback == null ? null : progressTrampoline, IntPtr.Zero);
            }
        }

        /// <summary>IssueCard with a JSON request; gives the card number and the image
        /// in hexadecimal.</summary>
        public static void IssueCard(string request, out string cardNumber, out string cardData)
        {
            IntPtr number, data;
            int code = Native.IssueCard(request, out number, out data);
            // The reason is taken before the strings are freed: every export clears it.
            ZomvaraException failure = code != (int)Result.Ok ? ZomvaraException.Of("IssueCard", code) : null;
            cardNumber = WideString.Take(number);
            cardData = WideString.Take(data);
            if (failure != null)
                throw failure;
        }

        /// <summary>ReadCard: the card's read reply.</summary>
        public static string ReadCard()
        {
            IntPtr reply;
            int code = Native.ReadCard(out reply);
            ZomvaraException failure = code != (int)Result.Ok ? ZomvaraException.Of("ReadCard", code) : null;
            string text = WideString.Take(reply);
            if (failure != null)
                throw failure;
            return text;
        }

        public static void CancelCard()
        {
            ZomvaraException.Check("CancelCard", Native.CancelCard());
        }

        /// <summary>MoreCard: count cards for one room; gives the number written.</summary>
        public static int MoreCard(string room, string guest, string operatorName, int count,
                                   DateTime checkIn, DateTime checkOut, bool loss = false)
        {
            if (count < 0 || count > 255)
                throw new ArgumentOutOfRangeException("count", "a batch writes 0 to 255 cards");
            return Native.MoreCard(Gb2312.Prefixed(room), Gb2312.Prefixed(guest), Gb2312.Prefixed(operatorName),
                                   loss ? 1 : 0, (byte)count, checkIn.ToOADate(), checkOut.ToOADate());
        }

        /// <summary>MoreRoom: one card for each room; gives the number issued.</summary>
        public static int MoreRoom(string[] rooms, string guest, string operatorName, DateTime checkIn,
                                   DateTime checkOut, bool loss = false)
        {
            return Native.MoreRoom(Gb2312.Prefixed(string.Join(",", rooms)), Gb2312.Prefixed(guest),
                                   Gb2312.Prefixed(operatorName), loss ? 1 : 0, checkIn.ToOADate(),
                                   checkOut.ToOADate());
        }
    }

    /// <summary>The link of pbOpenPort, held for the link-holding exports and closed
    /// with ClosePort on Dispose.</summary>
    public sealed class Link : IDisposable
    {
        private bool open;

        private Link()
        {
            open = true;
        }

        public static Link Open()
        {
            ZomvaraException.Check("pbOpenPort", Native.pbOpenPort());
            return new Link();
        }

        public void Dispose()
        {
            if (open)
                Native.ClosePort();
            open = false;
        }

        /// <summary>True when the encoder answered.</summary>
        public bool Beep()
        {
            return Native.beep() == 1;
        }

        /// <summary>GetCardNo: the card's serial number in hexadecimal.</summary>
        public string CardNumber()
        {
            return Desk.Filled("GetCardNo", number => Native.GetCardNo(number));
        }

        /// <summary>pbReadCard: the room-and-times text and the serial number.</summary>
        public string ReadCard(out string cardNumber)
        {
            byte[] roomAndTimes = new byte[32], number = new byte[16];
            ZomvaraException.Check("pbReadCard", Native.pbReadCard(roomAndTimes, number));
            cardNumber = Gb2312.FromBuffer(number);
            return Gb2312.FromBuffer(roomAndTimes);
        }

        /// <summary>ReadData: the card summary, T&lt;type&gt;|R&lt;place&gt;|...</summary>
        public string ReadData()
        {
            return Desk.Filled("ReadData", Native.ReadData);
        }

        /// <summary>IssueData on a blank card; gives the card's serial number.</summary>
        public string IssueData(string command)
        {
            byte[] text = Gb2312.Text(command);
            return Desk.Filled("IssueData", number => Native.IssueData(text, number));
        }

        /// <summary>IssueCard2: a guest card from a room-and-times text.</summary>
        public void IssueCard(string roomAndTimes, bool issueType = false)
        {
            ZomvaraException.Check("IssueCard2", Native.IssueCard2(Gb2312.Text(roomAndTimes), (byte)(issueType ? 1 : 0)));
        }
    }
}
