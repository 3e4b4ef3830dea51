// An example host: issues a guest card, reads it back, holds the link for a
// look at the card, and cancels it. Run it in the desk's folder (sys.ini
// naming the encoder's port), with a blank card on the encoder.
using System;
using Zomvara;

static class FrontDesk
{
    static int Main()
    {
        Desk.InitConnect();
        Desk.SetMessageHandler((text, caption, icon) => Console.WriteLine("[" + caption + "] " + text));
        try
        {
            string number, image;
            Desk.IssueCard("[{\"amount\":1,\"category\":1,\"type\":1,\"issueType\":0,\"roomNo\":\"001002003000\","
                           + "\"beginTime\":\"2024-05-06 12:30\",\"endTime\":\"2024-05-07 12:00\",\"chainNo\":\"12345678\"}]",
                           out number, out image);
            Console.WriteLine("issued card " + number);
            Console.WriteLine("read: " + Desk.ReadCard());
            using (Link link = Link.Open())
                Console.WriteLine("summary: " + link.ReadData());
            Desk.CancelCard();
            return 0;
        }
        catch (ZomvaraException failure)
        {
            Console.Error.WriteLine(failure.Message + " (" + Desk.CardMessage(failure.Code) + ")");
            return 1;
        }
    }
}
