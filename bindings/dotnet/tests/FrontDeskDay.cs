// A front-desk day through the binding, against the simulated encoder that
// tests/bindings/desk-day starts (a blank card 1A2B3C4D on it, room 101 in
// the register). Exits 0 when every check holds.
using System;
using System.Collections.Generic;
using System.Threading;
using Zomvara;

static class FrontDeskDay
{
    const string Request = "[{\"amount\":1,\"category\":1,\"type\":1,\"issueType\":0,\"roomNo\":\"001002003000\","
                           + "\"beginTime\":\"2024-05-06 12:30\",\"endTime\":\"2024-05-07 12:00\",\"chainNo\":\"12345678\"}]";
    const string CardNumber = "439041101"; // 0x1A2B3C4D

    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok)
        {
            Console.Error.WriteLine("FrontDeskDay: " + what);
            ++failures;
        }
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        Check(EqualityComparer<T>.Default.Equals(expected, actual),
              what + ": expected " + expected + ", got " + actual);
    }

    // The code of the ZomvaraException that the action throws; -1 for none.
    static int Refused(Action action, out Reason reason)
    {
        reason = Reason.None;
        try
        {
            action();
        }
        catch (ZomvaraException failure)
        {
            reason = failure.Reason;
            return failure.Code;
        }
        return -1;
    }

    static int Refused(Action action)
    {
        Reason reason;
        return Refused(action, out reason);
    }

    static int Main()
    {
        Equal("KV-ALL-Ver2.0", Desk.DllInfo(), "GetDLLInfo");
        Equal("操作成功", Desk.CardMessage((int)Result.Ok), "GetCardMsg(0)");
        Equal(null, Desk.CardMessage(2), "GetCardMsg(2)");
        Check(Desk.InitConnect(), "initconnect");
        Equal(45418.5, new DateTime(2024, 5, 6, 12, 0, 0).ToOADate(), "OLE date");
        Equal("\u0004\u00c0\u00ee\u00c0\u00d7", new string(Array.ConvertAll(Gb2312.Prefixed("李雷"), b => (char)b)),
              "length-prefixed text");
        // A character GB2312 cannot hold is refused, not written as '?'.
        foreach (string name in new[] { "Zoë", "李😀" })
        {
            bool refused = false;
            try
            {
                Gb2312.Prefixed(name);
            }
            catch (ArgumentException)
            {
                refused = true;
            }
            Check(refused, "the GB2312 text of " + name + " was made");
        }

        // The day opens: the first open makes the site key.
        Desk.OpenPort();
        Desk.ClosePort();
        Equal((int)Result.NewCard, Refused(() => Desk.ReadCard()), "ReadCard of the blank card");

        string number, image;
        Desk.IssueCard(Request, out number, out image);
        Equal(CardNumber, number, "IssueCard's card number");
        Equal(64, image.Length, "IssueCard's image");
        Equal("{type:1,chainNo:\"12345678\",\"001002003\",\"2024-05-06 12:30\",\"2024-05-07 12:00\",\"" + CardNumber
              + "\"}", Desk.ReadCard(), "ReadCard");

        Link held;
        using (Link link = Link.Open())
        {
            held = link;
            Check(link.Beep(), "beep");
            Equal("1A2B3C4D", link.CardNumber(), "GetCardNo");
            string serial;
            Equal("00100200324050612302405071200", link.ReadCard(out serial), "pbReadCard");
            Equal("1A2B3C4D", serial, "pbReadCard's serial number");
            Equal("T0|R1-2-3|S0|C1A2B3C4D|D2405061230|O2405071200|L0", link.ReadData(), "ReadData");
            Equal((int)Result.AlreadyIssued, Refused(() => link.IssueData("T4|R3")), "IssueData on an issued card");
        }
        // Closed: a link-holding export says why.
        Reason reason;
        Equal((int)Result.DeviceFailed, Refused(() => held.ReadData(), out reason), "ReadData without a link");
        Equal(Reason.NoLink, reason, "the reason of ReadData without a link");

        Desk.CancelCard();
        Equal((int)Result.NewCard, Refused(() => Desk.ReadCard()), "ReadCard after CancelCard");

        // A batch of two cards for room 101; the desk answers each prompt.
        var prompts = new List<string>();
        Desk.SetMessageHandler((text, caption, icon) => {
            Equal("提示", caption, "the prompt's caption");
            prompts.Add(text);
        });
        int written = Desk.MoreCard("101", "李雷", "前台", 2, new DateTime(2024, 5, 6, 14, 0, 0),
                                    new DateTime(2024, 5, 8, 12, 0, 0));
        Desk.SetMessageHandler(null);
        Equal(2, written, "MoreCard");
        Equal("共发行2张卡,请放上第1卡片|共发行2张卡,请放上第2卡片", string.Join("|", prompts), "the batch's prompts");
        Equal("{type:1,chainNo:\"12345678\",\"001001101\",\"2024-05-06 14:00\",\"2024-05-08 12:00\",\"" + CardNumber
              + "\"}", Desk.ReadCard(), "ReadCard after the batch");
        int rows;
        Equal((byte)1, Native.Sql_link(Gb2312.Text("select * from issue_card_log where own_name = '李雷'"), out rows),
              "Sql_link");
        Equal(2, rows, "the batch's register rows");

        // A desk's window thread changes the handler while a batch runs on
        // another: the library may call the handler it took just before.
        int raced = 0;
        var done = new ManualResetEvent(false);
        var replacer = new Thread(() => {
            while (!done.WaitOne(0))
                Desk.SetMessageHandler((text, caption, icon) => Interlocked.Increment(ref raced));
        });
        Desk.SetMessageHandler((text, caption, icon) => Interlocked.Increment(ref raced));
        replacer.Start();
        try
        {
            written = Desk.MoreCard("101", "韩梅梅", "前台", 20, new DateTime(2024, 5, 6, 14, 0, 0),
                                    new DateTime(2024, 5, 8, 12, 0, 0));
        }
        finally
        {
            done.Set();
            replacer.Join();
            Desk.SetMessageHandler(null);
        }
        Equal(20, written, "MoreCard while the handler changes");
        Equal(20, raced, "the prompts while the handler changes");

        Desk.CancelCard();
        if (failures == 0)
            Console.WriteLine("FrontDeskDay: all checks passed");
        return failures == 0 ? 0 : 1;
    }
}
