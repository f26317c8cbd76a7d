// Reading and writing rules of the settings document, through the generated types themselves.

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/zavora.hxx"

namespace {

// One of the two members tells how the read went: a success fills doc and leaves error empty, and
// an xml_schema exception leaves doc null and puts its text in error.
struct Outcome {
  std::unique_ptr<Zavora> doc;
  std::string error;
};

// Reads with dont_validate, so the errors seen in the table come from the XML parser or from the
// document types, not from schema validation. Only xml_schema::exception is turned into an
// Outcome; another exception type would escape and fail the running test.
Outcome Parse(const std::string& xml) {
  std::istringstream in(xml);
  Outcome out;
  try {
    // When the read throws, this assignment never happens and doc stays null, so a failed read
    // can't hand back half a document.
    out.doc = ParseZavora(in, xml_schema::flags::dont_validate, xml_schema::properties());
  } catch (const xml_schema::exception& e) {
    out.error = e.what();
  }
  return out;
}

// The namespace map stays empty, which is what lets the writing test demand output without xmlns.
// Exceptions aren't caught here, so a failed write fails the calling test.
std::string Serialize(const Zavora& doc) {
  std::ostringstream out;
  xml_schema::namespace_infomap map;
  SerializeZavora(out, doc, map, "UTF-8");
  return out.str();
}

// Each fragment is one whole element, so a case can reorder, repeat or leave out children by
// joining strings. ExpectAllValues repeats these values; change both together.
const std::string kUser = "<user><token>tk</token></user>";
const std::string kLang = "<lang><src>eng</src><dst>kor</dst></lang>";
const std::string kRegion =
    "<region><left>1</left><top>2</top><right>3</right><bottom>4</bottom></region>";
const std::string kEngine = "<engine>vertical</engine>";
const std::string kEffect = "<effect><size>big</size><color>black</color></effect>";
const std::string kShortcut =
    "<shortcut><translate>ctrl+alt+q</translate><region>ctrl+alt+w</region></shortcut>";
const std::string kTip = "<tip>true</tip>";

// user is a complete element, but conf is only the content of its element. That lets a case pass
// "<user/>" to drop the token, or append extra children after the regular ones.
std::string Doc(const std::string& user, const std::string& conf) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zavora>" + user + "<conf>" + conf +
         "</conf></zavora>";
}

std::string Conf() { return kLang + kRegion + kEngine + kEffect + kShortcut + kTip; }

// The text goes in raw and the rest of the document is valid, so the outcome of such a case
// depends on the left value alone.
std::string WithLeft(const std::string& left) {
  return Doc(kUser, kLang + "<region><left>" + left +
                        "</left><top>2</top><right>3</right><bottom>4</bottom></region>" +
                        kEngine + kEffect + kShortcut + kTip);
}

std::string WithTip(const std::string& tip) {
  return Doc(kUser, kLang + kRegion + kEngine + kEffect + kShortcut + "<tip>" + tip + "</tip>");
}

// Nothing is escaped, so the argument may carry markup: "a<b/>" puts an element inside the value,
// and CDATA sections or entities reach the parser as written.
std::string WithEngine(const std::string& engine) {
  return Doc(kUser, kLang + kRegion + "<engine>" + engine + "</engine>" + kEffect + kShortcut +
                        kTip);
}

// The four edges are 1, 2, 3 and 4, so two swapped fields show up as mismatches. EXPECT rather
// than ASSERT lets one run report every wrong field.
void ExpectAllValues(const Zavora& d) {
  EXPECT_EQ(d.user().token(), "tk");
  EXPECT_EQ(d.conf().lang().src(), "eng");
  EXPECT_EQ(d.conf().lang().dst(), "kor");
  EXPECT_EQ(d.conf().region().left(), 1);
  EXPECT_EQ(d.conf().region().top(), 2);
  EXPECT_EQ(d.conf().region().right(), 3);
  EXPECT_EQ(d.conf().region().bottom(), 4);
  EXPECT_EQ(d.conf().engine(), "vertical");
  EXPECT_EQ(d.conf().effect().size(), "big");
  EXPECT_EQ(d.conf().effect().color(), "black");
  EXPECT_EQ(d.conf().shortcut().translate(), "ctrl+alt+q");
  EXPECT_EQ(d.conf().shortcut().region(), "ctrl+alt+w");
  EXPECT_TRUE(d.conf().tip());
}

// A row with an empty error must supply check, because calling an empty std::function throws. Rows
// that expect an error pass nullptr.
struct Case {
  const char* name;
  std::string xml;
  std::string error;  // empty: the read succeeds and `check` runs
  std::function<void(const Zavora&)> check;
};

// These are compared with the whole what() text, not a part of it. In the table the first stands
// for malformed XML, the second for a wrong document element, the third for a missing child and
// the last for an element inside a plain value.
const char kParsing[] = "instance document parsing failed";
const char kUnexpected[] = "unexpected element encountered";
const char kExpected[] = "expected element not encountered";
const char kText[] = "expected text content";

std::vector<Case> Cases() {
  // The returned checker captures v by value, since it runs long after this outer lambda has
  // returned.
  auto left = [](int v) { return [v](const Zavora& d) { EXPECT_EQ(d.conf().region().left(), v); }; };
  auto tip = [](bool v) { return [v](const Zavora& d) { EXPECT_EQ(d.conf().tip(), v); }; };
  auto engine = [](std::string v) {
    return [v](const Zavora& d) { EXPECT_EQ(d.conf().engine(), v); };
  };
  // An unmatched child ends the reading of its parent, and harm depends on what is still missing:
  // a second lang before region leaves region unset and fails, while one after tip changes
  // nothing. A repeated complex child is still read, so an error inside it counts. The 120-byte
  // cut falls inside the closing lang tag. Numbers take the leading digits, giving 12 for "12abc"
  // and 0 for "abc12", and stop at the int limits.
  return {
      {"table order", Doc(kUser, Conf()), "", ExpectAllValues},
      {"another order everywhere",
       "<zavora><conf>" + kTip + kShortcut +
           "<effect><color>black</color><size>big</size></effect>" + kEngine +
           "<region><bottom>4</bottom><right>3</right><top>2</top><left>1</left></region>"
           "<lang><dst>kor</dst><src>eng</src></lang></conf>" +
           kUser + "</zavora>",
       "", ExpectAllValues},
      {"comments, instructions, text and attributes are ignored",
       "<?xml version=\"1.0\"?><!-- c --><zavora a=\"1\"><?pi x?>text<user b=\"2\">" +
           std::string("<token>tk</token> more </user><!-- c --><conf>") + Conf() +
           "</conf></zavora>",
       "", ExpectAllValues},
      {"unrecognised element after tip is dropped", Doc(kUser, Conf() + "<extra>1</extra>"), "",
       ExpectAllValues},
      {"unrecognised element before lang stops the read", Doc(kUser, "<extra/>" + Conf()),
       kExpected, nullptr},
      {"child in a namespace counts as unrecognised",
       Doc(kUser, "<x:lang xmlns:x=\"urn:x\"><src>eng</src><dst>kor</dst></x:lang>" + kRegion +
                      kEngine + kEffect + kShortcut + kTip),
       kExpected, nullptr},
      {"second lang after all children is ignored",
       Doc(kUser, Conf() + "<lang><src>fre</src><dst>rus</dst></lang>"), "", ExpectAllValues},
      {"second lang before region stops the read",
       Doc(kUser, kLang + "<lang><src>fre</src><dst>rus</dst></lang>" + kRegion + kEngine +
                      kEffect + kShortcut + kTip),
       kExpected, nullptr},
      {"an error inside a repeated complex child fails the read",
       Doc(kUser, Conf() + "<lang><src><b/></src><dst>rus</dst></lang>"), kText, nullptr},
      {"a missing required child fails the read",
       Doc(kUser, kLang + kRegion + kEngine + kEffect + kShortcut), kExpected, nullptr},
      {"a missing token fails the read", Doc("<user/>", Conf()), kExpected, nullptr},
      {"a value element holding an element", WithEngine("a<b/>"), kText, nullptr},
      {"document element with another name", "<settings>" + kUser + "<conf>" + Conf() +
                                                 "</conf></settings>",
       kUnexpected, nullptr},
      {"document element in a namespace",
       "<zavora xmlns=\"urn:x\">" + kUser + "<conf>" + Conf() + "</conf></zavora>", kUnexpected,
       nullptr},
      {"empty file", "", kParsing, nullptr},
      {"cut-off file", Doc(kUser, Conf()).substr(0, 120), kParsing, nullptr},
      {"left 12 between blanks", WithLeft(" \t12\r\n "), "", left(12)},
      {"left 12 followed by letters", WithLeft("12abc"), "", left(12)},
      {"left letters followed by 12", WithLeft("abc12"), "", left(0)},
      {"left -5", WithLeft("-5"), "", left(-5)},
      {"left +7", WithLeft("+7"), "", left(7)},
      {"left empty", WithLeft(""), "", left(0)},
      {"left blanks only", WithLeft("  "), "", left(0)},
      {"left sign alone", WithLeft("-"), "", left(0)},
      {"left 0x10", WithLeft("0x10"), "", left(0)},
      {"left past the int range", WithLeft("99999999999"), "", left(2147483647)},
      {"left below the int range", WithLeft("-99999999999"), "", left(-2147483647 - 1)},
      {"region edges in any order, a repeat stops the read",
       Doc(kUser, kLang + "<region><top>2</top><left>1</left><top>9</top><right>3</right>"
                          "<bottom>4</bottom></region>" + kEngine + kEffect + kShortcut + kTip),
       kExpected, nullptr},
      {"an edge holding an element",
       Doc(kUser, kLang + "<region><left><x/></left><top>2</top><right>3</right>"
                          "<bottom>4</bottom></region>" + kEngine + kEffect + kShortcut + kTip),
       kText, nullptr},
      {"an error inside a repeated region fails the read",
       Doc(kUser, Conf() + "<region><left>1</left></region>"), kExpected, nullptr},
      {"tip 1", WithTip("1"), "", tip(true)},
      {"tip true between blanks", WithTip(" true\n"), "", tip(true)},
      {"tip TRUE", WithTip("TRUE"), "", tip(false)},
      {"tip 0", WithTip("0"), "", tip(false)},
      {"tip empty", WithTip(""), "", tip(false)},
      {"string kept untrimmed", WithEngine("  a b  "), "", engine("  a b  ")},
      {"text and CDATA joined", WithEngine("a<![CDATA[<b>]]>c"), "", engine("a<b>c")},
      {"empty string element", WithEngine(""), "", engine("")},
      {"escapes", WithEngine("&lt;&amp;&gt;"), "", engine("<&>")},
      {"declared encoding is honoured",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><zavora>" + kUser + "<conf>" + kLang +
           kRegion + "<engine>caf\xe9</engine>" + kEffect + kShortcut + kTip + "</conf></zavora>",
       "", engine("caf\xc3\xa9")},
  };
}

TEST(ZavoraDocument, ReadingRules) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Outcome out = Parse(c.xml);
    if (c.error.empty()) {
      // These assertions end the whole test, so later rows don't run after a read that should have
      // succeeded; the null check also guards the dereference below.
      ASSERT_EQ(out.error, "");
      ASSERT_TRUE(out.doc != nullptr);
      c.check(*out.doc);
    } else {
      EXPECT_EQ(out.doc, nullptr);
      EXPECT_EQ(out.error, c.error);
    }
  }
}

TEST(ZavoraDocument, WritesDeclarationTableOrderAndBooleanWords) {
  // Starting from "1" shows that the writer puts out the word true whatever spelling was read.
  Outcome in = Parse(WithTip("1"));
  ASSERT_TRUE(in.doc != nullptr) << in.error;
  in.doc->conf().engine("a<b");
  std::string text = Serialize(*in.doc);

  // rfind with position 0 can match only at the very start. The prefix stops before the end of the
  // declaration, so further attributes may follow.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << text;
  EXPECT_EQ(text.find("xmlns"), std::string::npos) << text;
  EXPECT_NE(text.find("<tip>true</tip>"), std::string::npos) << text;
  EXPECT_NE(text.find("<engine>a&lt;b</engine>"), std::string::npos) << text;
  // Opening tags in document order, parents before children. The region tag is listed twice: once
  // for the rectangle and once for the child of shortcut.
  const char* order[] = {"<user>",  "<token>", "<conf>",  "<lang>",     "<src>",
                         "<dst>",   "<region>", "<left>", "<top>",      "<right>",
                         "<bottom>", "<engine>", "<effect>", "<size>",  "<color>",
                         "<shortcut>", "<translate>", "<region>", "<tip>"};
  size_t at = 0;
  for (const char* tag : order) {
    size_t found = text.find(tag, at);
    // This has to stop the test, because npos + 1 wraps to 0 and the search would start over from
    // the top.
    ASSERT_NE(found, std::string::npos) << tag << " after " << at << " in\n" << text;
    // Moving one past the match keeps the second region entry from finding the first region tag
    // again.
    at = found + 1;
  }
  // Indented for reading.
  EXPECT_NE(text.find("\n  <user>"), std::string::npos) << text;

  // Reading the output back shows that the escaped "a&lt;b" returns as "a<b" and that the document
  // is complete.
  Outcome back = Parse(text);
  ASSERT_TRUE(back.doc != nullptr) << back.error;
  EXPECT_TRUE(back.doc->conf().tip());
  EXPECT_EQ(back.doc->conf().engine(), "a<b");
}

TEST(ZavoraDocument, DeepCopyOwnsItsChildren) {
  Outcome in = Parse(Doc(kUser, Conf()));
  ASSERT_TRUE(in.doc != nullptr) << in.error;
  // Both copies are taken before the original changes, one through _clone and one through the copy
  // constructor of a child.
  std::unique_ptr<Zavora> clone(in.doc->_clone());
  Effect copy(in.doc->conf().effect());
  in.doc->conf().effect().size("middle");
  in.doc->conf().region().left(99);
  EXPECT_EQ(copy.size(), "big");
  // The original is destroyed before the clone is read, so a clone that only pointed at the old
  // children would be caught here. Its left must still be 1, not 99.
  in.doc.reset();
  ExpectAllValues(*clone);
}

}  // namespace
