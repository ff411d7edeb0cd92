#include <gtest/gtest.h>

#include <cstring>

#include "core/TStream.h"

TEST(String, WithoutTextDiffersFromEmptyText)
{
    String none;
    String empty("");
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(none.compare(""), -1);
    EXPECT_EQ(empty.compare(""), 0);
    EXPECT_FALSE(none.equals(""));
    EXPECT_TRUE(empty.equals(""));
    EXPECT_FALSE(none.equals(none));
    EXPECT_TRUE(empty.equals(String("")));
    EXPECT_LT(String("abc").compare("abd"), 0);
    EXPECT_GT(String("b").compare("a"), 0);

    // A copy of a String without text owns an allocated empty text.
    String copy(none);
    EXPECT_TRUE(copy.hasText());
    EXPECT_EQ(copy.compare(""), 0);

    // copyFrom of a String without text drops the own text.
    String s("xyz");
    s.copyFrom(none);
    EXPECT_FALSE(s.hasText());
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.capacity(), 0);
}

TEST(String, AppendGrowsWithFiftySpare)
{
    String s("0123456789");
    EXPECT_EQ(s.capacity(), 10);
    s << "abc";
    EXPECT_EQ(s.length(), 13);
    EXPECT_EQ(s.capacity(), 63);
    EXPECT_STREQ(s.c_str(), "0123456789abc");
    // Appends that fit use the spare room; assign allocates exactly.
    s << "de";
    EXPECT_EQ(s.capacity(), 63);
    EXPECT_STREQ(s.c_str(), "0123456789abcde");
    s = "hi";
    EXPECT_EQ(s.length(), 2);
    EXPECT_EQ(s.capacity(), 2);

    // Appending its own text is safe.
    s.append(s.c_str());
    EXPECT_STREQ(s.c_str(), "hihi");

    // A long text grows by half of itself at a time: a megabyte built from
    // short pieces is copied a few dozen times, not once per fifty bytes.
    String big;
    int moves = 0;
    for (int i = 0; i < 100000; i++) {
        int before = big.capacity();
        big << "0123456789";
        moves += big.capacity() != before;
    }
    EXPECT_EQ(big.length(), 1000000);
    EXPECT_LT(moves, 40);
    EXPECT_EQ(std::strncmp(big.c_str() + 999990, "0123456789", 10), 0);
}

TEST(String, NullAndEmptyWrites)
{
    String s;
    s << (const char *)nullptr;
    EXPECT_FALSE(s.hasText());
    s << "";
    EXPECT_TRUE(s.hasText());
    EXPECT_EQ(s.length(), 0);
    EXPECT_EQ(s.capacity(), 0);

    String t("abc");
    t.assignChar('\0');
    EXPECT_STREQ(t.c_str(), "");
    t.appendChar('x').appendChar('y');
    EXPECT_STREQ(t.c_str(), "xy");

    // Writes through the base class reach String's own operations.
    TStream &stream = t;
    stream << "1" << "2";
    stream = "z";
    EXPECT_STREQ(t.c_str(), "z");

    String none, other("q");
    other.appendString(none);
    EXPECT_STREQ(other.c_str(), "q");
}

TEST(String, KeepRange)
{
    String s("abcdef");
    s.keepRange(2, 100);
    EXPECT_STREQ(s.c_str(), "cdef");
    EXPECT_EQ(s.length(), 4);
    EXPECT_EQ(s.capacity(), 6);

    String r("abcdef");
    r.keepRange(4, 2);
    EXPECT_STREQ(r.c_str(), "");
    EXPECT_EQ(r.length(), 0);

    String m("abcdef");
    m.keepRange(1, 3);
    EXPECT_STREQ(m.c_str(), "bc");
}

TEST(TreeStream, IgnoresWritesAndFindsByItem)
{
    TreeStream root("root");
    root << "ignored";
    EXPECT_STREQ(root.label().c_str(), "root");

    int handles[4];
    root.setItem(&handles[0]);
    EXPECT_EQ(root.findByItem(&handles[0]), nullptr);   // the node itself is never tested

    TreeStream a("a"), b("b"), a1("a1"), b1("b1");
    a.setItem(&handles[1]);
    b.setItem(&handles[2]);
    a1.setItem(&handles[3]);
    b1.setItem(&handles[3]);
    root.addChild(&a);
    root.addChild(&b);
    a.addChild(&a1);
    b.addChild(&b1);
    EXPECT_EQ(root.childCount(), 2);
    EXPECT_EQ(root.child(1), &b);
    EXPECT_EQ(root.findByItem(&handles[2]), &b);
    EXPECT_EQ(root.findByItem(&handles[3]), &a1);     // first child's subtree first
    EXPECT_EQ(root.findByItem(&root), nullptr);

    TreeStream unlabelled;
    EXPECT_FALSE(unlabelled.label().hasText());
    EXPECT_STREQ(unlabelled.command.c_str(), "");
}

namespace {
// An HtmlStream that keeps what it is given.
class CollectingHtml : public HtmlStream {
public:
    void assign(const char *text) override { out = text; }
    void append(const char *text) override { out << text; }
    String out;
};
} // namespace

TEST(HtmlStream, WritesPageElements)
{
    CollectingHtml html;
    const char *head[] = { "Name", "Value", nullptr };
    const char *row[] = { "a", "", nullptr };
    html.tableHeader(head);
    html.tableRow(row);
    html.endTable();
    EXPECT_STREQ(html.out.c_str(),
                 "<center><table cellspacing=6>\n"
                 "<tr valign=top bgcolor=\"#00ffcc\">\n"
                 "<td valign=top>Name</td>\n<td valign=top>Value</td>\n</tr>\n"
                 "<tr valign=top>\n"
                 "<td valign=top>a</td>\n<td valign=top>&nbsp;</td>\n</tr>\n\n"
                 "</table>\n");

    html.out = "";
    html.beginPage("T");
    html.writeLine("x");
    html.endPage();
    EXPECT_STREQ(html.out.c_str(),
                 "<head><title>\nT</title></head>\n"
                 "<body bgcolor=\"#ffffff\" text=\"#000000\">\n<h1>T</h1><hr>\n"
                 "x<br></body></html>\n");
}
