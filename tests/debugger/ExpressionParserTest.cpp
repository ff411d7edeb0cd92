/*
 * Parses expression texts and compares the resulting trees in a printed prefix form, so one string
 * checks the shape of a whole tree. The helper parsed uses a fresh parser for each text, prints
 * the root and frees the tree; a failed parse has a null root and prints as "null". The number and
 * error tests call the parser directly because they need a node's value or the error text.
 * Operators are printed as their numeric codes, so the expected strings depend on how the node
 * kinds are numbered.
 */
#include <gtest/gtest.h>

#include <string>

#include "debugger/ExpressionParser.h"

namespace {

// The tree in prefix form: names as they are, members as "->m" or ".m",
// constants in decimal, other nodes as "(code left right)".
std::string show(const ExprNode *node)
{
    if (!node)
        return "null";
    if (node->op == OpName)
        return ExpressionParser::nodeName(node)->c_str();
    if (node->op == OpConst)
        return std::to_string(node->value);
    std::string text = "(" + std::to_string(node->op) + " " + show(node->left);
    // Member nodes keep the member's name in the node itself and not in a child, so it is printed
    // after the left side: p->next gives "(24 p ->next)".
    if (node->op == OpArrow || node->op == OpMember)
        text += std::string(node->op == OpArrow ? " ->" : " .") + ExpressionParser::nodeName(node)->c_str();
    // Unary nodes have no right child and print one operand, as in "(10 a)" for !a.
    if (node->right)
        text += " " + show(node->right);
    return text + ")";
}

std::string parsed(const char *text)
{
    ExpressionParser parser("");
    String error;
    ExprNode *root = parser.parse(text, &error);
    std::string result = show(root);
    // The tree is freed only after show has read its nodes. A failed parse passes null here.
    ExpressionParser::freeTree(root);
    return result;
}

} // namespace

TEST(ExpressionParser, BuildsTreesByPrecedenceAndAssociativity)
{
    // Operators that bind tighter end up deeper: in a^b|c&d the nodes 9 and 7 both lie below 8.
    // Equal ones group to the left, so a-b-c is (a-b)-c. Indexing is node 52, with the array on
    // the left and the index on the right.
    struct Case {
        const char *text;
        const char *tree;
    } cases[] = {
        {"a&&b", "(33 a b)"},
        {"a||b", "(34 a b)"},
        {"a&b", "(7 a b)"},
        {"a|b", "(8 a b)"},
        {"a^b|c&d", "(8 (9 a b) (7 c d))"},
        {"a+b*c", "(2 a (4 b c))"},
        {"a-b-c", "(3 (3 a b) c)"},
        {"a/b%c", "(6 (5 a b) c)"},
        {"1<<2<3", "(30 (12 1 2) 3)"},
        {"a>>b", "(13 a b)"},
        {"a<=b", "(32 a b)"},
        {"a>=b", "(31 a b)"},
        {"a>b", "(29 a b)"},
        {"a==b!=c", "(28 (27 a b) c)"},
        {"a||b&&c", "(34 a (33 b c))"},
        {"p->next->val", "(24 (24 p ->next) ->val)"},
        {"s.a[2]", "(52 (25 s .a) 2)"},
        {"a[i+1]", "(52 a (2 i 1))"},
        {"**pp", "(19 (19 pp))"},
        {"!~x", "(10 (11 x))"},
        {"&v", "(18 v)"},
        {"a-b", "(3 a b)"},
        {"$eax", "$eax"},
        {"a$b_1", "a$b_1"},
        {"  x", "x"},
        {"a. m", "(25 a .m)"},
        // Blanks may stand around operators; text that no rule continues
        // with fails the whole parse instead of leaving a shorter tree.
        {"a + b", "(2 a b)"},
        {"a+ b", "(2 a b)"},
        {"magic * 2 ", "(4 magic 2)"},
        {" !a", "(10 a)"},
        {"a [ i ] -> m", "(24 (52 a i) ->m)"},
        {"f(x)", "null"},
        {"a=b", "null"},
        {"a b", "null"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.tree, parsed(c.text)) << c.text;
}

TEST(ExpressionParser, ReadsNumbersAsSigned32BitValues)
{
    // A leading zero does not mean octal, so 012 is 12, and 0x without digits is 0. Values wrap at
    // 32 bits and are then sign-extended: 0x80000000 has just the sign bit set and becomes
    // negative, and 4294967295 is all ones, thus -1.
    struct Case {
        const char *text;
        int64_t value;
    } cases[] = {
        {"0x1F", 31}, {"0Xff", 255}, {"0x", 0}, {"007", 7}, {"012", 12}, {"42", 42},
        {"0x80000000", static_cast<int64_t>(0xFFFFFFFF80000000ull)},
        {"4294967295", -1},
    };
    ExpressionParser parser;
    for (const Case &c : cases) {
        ExprNode *node = parser.parse(c.text, nullptr);
        ASSERT_NE(nullptr, node) << c.text;
        EXPECT_EQ(OpConst, node->op) << c.text;
        EXPECT_EQ(c.value, node->value) << c.text;
        ExpressionParser::freeTree(node);
    }
}

TEST(ExpressionParser, FailsWithoutCrashingOnMalformedOrHostileText)
{
    // Nesting of 300 must fail while 100 is accepted below, so the limit lies between the two.
    std::string deepUnary(300, '!');
    deepUnary += "x";
    std::string deepIndex;
    for (int i = 0; i < 300; i++)
        deepIndex += "a[";
    std::string longName(300, 'n');
    std::string longText = "a" + std::string(5000, '+');
    // The grammar has no unary sign and no parentheses, so "-1", "+1" and "(a)" fail like the
    // truncated texts.
    const char *cases[] = {
        "", "a.", "a->", "a->1", "a[1", "a[1)", "-1", "+1", "(a)", "a+", "a&&", "!",
        "a[]", "\x80", deepUnary.c_str(), deepIndex.c_str(), longName.c_str(), longText.c_str(),
    };
    for (const char *text : cases) {
        EXPECT_EQ("null", parsed(text)) << text;
    }
    // Nesting within the limit still parses.
    std::string nested(100, '*');
    EXPECT_NE("null", parsed((nested + "p").c_str()));

    ExpressionParser parser;
    String error;
    EXPECT_EQ(nullptr, parser.parse(longText.c_str(), &error));
    // The text is also malformed, but its length is what gets reported.
    EXPECT_STREQ("Expression too long.", error.c_str());
    EXPECT_EQ(nullptr, parser.parse(nullptr, &error));
    EXPECT_EQ(nullptr, parser.parse("magic 2", &error));
    // The new message replaces the earlier one in the same string and quotes the text where
    // parsing stopped.
    EXPECT_STREQ("A syntax error in expression, near `2'.", error.c_str());
}
