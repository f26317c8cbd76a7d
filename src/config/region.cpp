/*
 * Reads and writes the four edges of a rectangle as child elements of the settings document.
 * Construction from a DOM element runs parse, which matches children by name and passes their text
 * to ParseEdge, so odd text becomes a number while a missing edge throws. The output operator
 * writes the edges back in a fixed order.
 */
#include "config/zavora.hxx"

#include <climits>
#include <cstdint>

#include <xsd/cxx/xml/dom/parsing-source.hxx>
#include <xsd/cxx/xml/dom/serialization-source.hxx>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

Region::Region(const left_type& left, const top_type& top, const right_type& right,
               const bottom_type& bottom)
    : left_(left), top_(top), right_(right), bottom_(bottom) {}

Region::Region(const ::xercesc::DOMElement& e, ::xml_schema::flags f, ::xml_schema::container* c)
    : ::xml_schema::type(e, f | ::xml_schema::flags::base, c) {
  parse(e);
}

Region::Region(const Region& x, ::xml_schema::flags f, ::xml_schema::container* c)
    : ::xml_schema::type(x, f, c),
      left_(x.left_),
      top_(x.top_),
      right_(x.right_),
      bottom_(x.bottom_) {}

Region& Region::operator=(const Region& x) {
  if (this != &x) {
    static_cast<::xml_schema::type&>(*this) = x;
    left_ = x.left_;
    top_ = x.top_;
    right_ = x.right_;
    bottom_ = x.bottom_;
  }
  return *this;
}

Region::~Region() {}

Region* Region::_clone(::xml_schema::flags f, ::xml_schema::container* c) const {
  return new Region(*this, f, c);
}

// Accepts any text without failing. " -12px " is trimmed, the sign is taken, the digits stop at
// "p" and the result is -12; "px", "-" and "" all give 0.
int Region::ParseEdge(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  size_t i = begin;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Capping at INT_MAX + 1 on every digit keeps value * 10 within 64 bits however long the text
    // is. The extra one lets "-2147483648" reach INT_MIN exactly, while 3000000000 ends as
    // INT_MAX.
    if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return static_cast<int>(value);
}

// Children in any order; reading stops at the first unrecognised or repeated child; all four
// are required afterwards.
void Region::parse(const ::xercesc::DOMElement& e) {
  ::xsd::cxx::xml::dom::parser<char> p(e, true, false, false);
  // Each row points at the member it fills, so parse stores straight into this object.
  struct Edge {
    const char* name;
    int* value;
    bool seen;
  } edges[] = {{"left", &left_, false},
               {"top", &top_, false},
               {"right", &right_, false},
               {"bottom", &bottom_, false}};
  for (; p.more_content(); p.next_content(false)) {
    const ::xercesc::DOMElement& i(p.cur_element());
    const ::xsd::cxx::xml::qualified_name<char> n(::xsd::cxx::xml::dom::name<char>(i));
    Edge* match = nullptr;
    if (n.namespace_().empty()) {
      for (Edge& edge : edges) {
        // A repeated edge finds no match and ends the loop. With left, top, left, right, bottom,
        // reading stops at the second left and the check below throws for "right".
        if (n.name() == edge.name && !edge.seen) match = &edge;
      }
    }
    if (match == nullptr) break;
    *match->value = ParseEdge(::xsd::cxx::tree::text_content<char>(i));
    match->seen = true;
  }
  for (const Edge& edge : edges) {
    // During loading this reaches the handler in ConfigManager::Init, which then writes the
    // document in memory over the file.
    if (!edge.seen) throw ::xsd::cxx::tree::expected_element<char>(edge.name, "");
  }
}

void operator<<(::xercesc::DOMElement& e, const Region& x) {
  // The base part goes first, as it starts the element's content afresh before the edges are
  // added.
  e << static_cast<const ::xml_schema::type&>(x);
  const char* names[] = {"left", "top", "right", "bottom"};
  // Paired with names by index, so both arrays must keep the same order.
  const int values[] = {x.left(), x.top(), x.right(), x.bottom()};
  for (int k = 0; k < 4; ++k) {
    ::xercesc::DOMElement& s(::xsd::cxx::xml::dom::create_element(names[k], e));
    s << values[k];
  }
}
