/*
 * Checks how an HTML view converts hypertext, how text, list and disassembly views keep their URLs
 * and menus, and how views enter and leave a ViewList. The conversion tests write through a view
 * that records its output and compare the whole text. Menu tests share one global record, filled
 * by a callback and cleared before each use. The list tests rely on object lifetimes, since a view
 * takes itself out of its list when it is destroyed.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/BaseView.h"

namespace {

// An HTML view whose assign and append keep their texts, as the socket HTML
// view sends them.
struct SentHtml : HtmlView {
    // Receives a "|" for each assign and the text of each append, so it shows their order; the
    // assigned text itself goes to assigned.
    std::string sent;
    std::string assigned;
    void assign(const char *text) override
    {
        HtmlView::assign(text);
        assigned += text;
        sent += "|";
    }
    void append(const char *text) override { sent += text; }
};

std::string html(const char *hypertext)
{
    SentHtml view;
    view.write(hypertext);
    return view.sent;
}

} // namespace

TEST(HtmlView, ConvertsHypertextLinks)
{
    // The first sign after the opening one ends the command, and doubled signs count only from
    // there. In "@hd 0@@ next" one sign remains, which closes an empty label; in "@kiv 0x10@@@x@"
    // two remain, which make a literal @.
    struct Case { const char *in, *out; } cases[] = {
        {"a@@b", "a@b"},
        {" @hd 0@start@ ", " <a href=\"hd 0\">start</a> "},
        {"@hd 0@@ next", "<a href=\"hd 0\"></a> next"},                 // empty label
        {"x@hd 0", "x<a href=\"hd 0\"></a>"},                           // ends in the command
        {"@dis -a 0x10@mai", "<a href=\"dis -a 0x10\">mai</a>"},       // ends in the label
        {"@kiv 0x10@a@@b@.", "<a href=\"kiv 0x10\">a@b</a>."},          // doubled sign in a label
        {"@kiv 0x10@@@x@", "<a href=\"kiv 0x10\">@x</a>"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(html(c.in), c.out) << c.in;
}

TEST(HtmlView, EscapedNamesNeverBecomeLinks)
{
    const char *crafted = "x@hd 0@y@";
    String escaped;
    escapeAtSigns(crafted, escaped);
    EXPECT_STREQ(escaped.c_str(), "x@@hd 0@@y@@");
    EXPECT_EQ(html(escaped.c_str()), crafted);
    // As a link label the name stays whole and links only to its own command.
    String line("@kiv 0x401000@");
    line << escaped.c_str() << "@ tail";
    // After the y stand three signs: the first two are the escaped pair and give a literal @, the
    // third closes the label.
    EXPECT_EQ(html(line.c_str()), "<a href=\"kiv 0x401000\">x@hd 0@y@</a> tail");

    escapeAtSigns("plain", escaped);
    EXPECT_STREQ(escaped.c_str(), "plain");
    escapeAtSigns(nullptr, escaped);
    EXPECT_STREQ(escaped.c_str(), "");
}

TEST(HtmlView, ConversionNeverPassesItsBuffer)
{
    std::string longText(5000, 'a');
    EXPECT_EQ(html(longText.c_str()).size(), size_t(HtmlView::ConvertSize - 1));

    // A link that does not fit is dropped whole, with everything after it.
    std::string nearlyFull(HtmlView::ConvertSize - 10, 'b');
    // Nine characters are left before the limit, but the finished link needs 24. The six of "
    // after" would fit and are still dropped, because conversion stops at the link.
    std::string withLink = nearlyFull + "@hd 0@start@ after";
    EXPECT_EQ(html(withLink.c_str()), nearlyFull);
}

TEST(HtmlView, PagesAndLines)
{
    SentHtml page;
    page.beginPage();
    page.writeLine("x");
    page.endPage();
    EXPECT_EQ(page.assigned, "<html><body><pre>\n");
    EXPECT_EQ(page.sent, "|x\n</pre></body></html>\n");

    SentHtml bare;
    bare.writeLine("x");
    // Without beginPage there is no <pre> around the text, so the line break has to be written as
    // a tag.
    EXPECT_EQ(bare.sent, "x<br>\n");
}

namespace {
struct MenuCall { int calls, unused, line, item; void *data; } menuCall;
int recordMenu(int unused, int line, int item, void *data)
{
    menuCall = {menuCall.calls + 1, unused, line, item, data};
    // The handler's result is not passed on: onMenuItem answers 1 when a handler ran and 0 when
    // none is set.
    return 7;
}
}

TEST(HyperTextView, KeepsUrlsAndMenuWithoutDisplay)
{
    HyperTextView view("Disasm");
    EXPECT_EQ(view.onMenuItem(5, 1, 2), 0);
    EXPECT_EQ(view.linesPerPage(), 0);
    view.setPageURL("dis -a 0x10");
    view.setPageURL("dis -a 0x20");
    view.setLineDownURL("dis -a 0x21");
    EXPECT_STREQ(view.pageURL(), "dis -a 0x20");
    EXPECT_STREQ(view.lineDownURL(), "dis -a 0x21");
    EXPECT_STREQ(view.pageUpURL(), "");

    const char *menu = "Decompile\tDecompile procedure\nHexdump\tHexdump procedure\n";
    menuCall = {};
    view.setContextMenu(recordMenu, menu);
    String out;
    view.getContextMenu(3, 4, out);
    EXPECT_STREQ(out.c_str(), menu);
    EXPECT_EQ(view.onMenuItem(5, 9, 1), 1);
    EXPECT_EQ(menuCall.calls, 1);
    EXPECT_EQ(menuCall.unused, 0);
    EXPECT_EQ(menuCall.line, 9);
    EXPECT_EQ(menuCall.item, 1);
    EXPECT_EQ(menuCall.data, nullptr);

    DecompView dec("Decompile");
    dec.setNextCommand("kiv 0x20");
    dec.setNextCommand(nullptr);
    EXPECT_STREQ(dec.nextCommand(), "");
}

TEST(ListView, MenuItemsCarryTheRowData)
{
    ListView list("Procedures");
    EXPECT_EQ(list.onMenuItem(0, 0), 0);
    int rows[2];
    list.rowData().append(&rows[0]);
    list.rowData().append(&rows[1]);
    menuCall = {};
    list.setContextMenu(recordMenu, "Decompile\tDecompile procedure\n");
    EXPECT_EQ(list.onMenuItem(1, 0), 1);
    EXPECT_EQ(menuCall.line, 1);
    EXPECT_EQ(menuCall.data, &rows[1]);
}

TEST(ViewList, FindsByNameAndKeepsTheFirstOfAName)
{
    // Declared before the views so that it outlives them: a view still listed at the end of the
    // test leaves a list that still exists.
    ViewList list;
    HyperTextView first("Disasm"), second("Disasm"), other("HexDump");
    list.addUnique(&first);
    list.addUnique(&second);
    list.addUnique(&other);
    EXPECT_EQ(list.count(), 2);
    EXPECT_EQ(first.viewList(), &list);
    EXPECT_EQ(second.viewList(), nullptr);
    EXPECT_EQ(list.findByName("Disasm"), &first);
    EXPECT_EQ(list.findByName("Nothing"), nullptr);

    // Removal goes by object and not by name; otherwise this call would take out first, which is
    // also called "Disasm".
    list.remove(&second);   // not listed: no change
    EXPECT_EQ(list.count(), 2);
    list.remove(&first);
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.at(0), &other);
}

TEST(ViewList, ADestroyedViewLeavesItsList)
{
    ViewList list;
    TextView kept("kept");
    list.addUnique(&kept);
    {
        TextView gone("gone");
        list.addUnique(&gone);
        EXPECT_EQ(list.count(), 2);
    }
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(list.findByName("gone"), nullptr);
}
