#pragma once
// The capture rectangle of the settings document, written by hand: the tree mapping reads an
// xs:int through a stream extraction that leaves empty or non-numeric text undefined, while an
// edge must read as the leading decimal number of its text, or 0. Everything else follows the
// generated types (an xs:all group, deep copies, serialisation in table order). Included at the
// end of the generated config/zavora.hxx.

#include <string>

class Region : public ::xml_schema::type {
 public:
  typedef ::xml_schema::int_ left_type;
  typedef ::xml_schema::int_ top_type;
  typedef ::xml_schema::int_ right_type;
  typedef ::xml_schema::int_ bottom_type;

  Region(const left_type& left, const top_type& top, const right_type& right,
         const bottom_type& bottom);
  Region(const ::xercesc::DOMElement& e, ::xml_schema::flags f = 0,
         ::xml_schema::container* c = 0);
  Region(const Region& x, ::xml_schema::flags f = 0, ::xml_schema::container* c = 0);
  Region& operator=(const Region& x);
  virtual ~Region();
  virtual Region* _clone(::xml_schema::flags f = 0, ::xml_schema::container* c = 0) const;

  const left_type& left() const { return left_; }
  left_type& left() { return left_; }
  void left(const left_type& x) { left_ = x; }
  const top_type& top() const { return top_; }
  top_type& top() { return top_; }
  void top(const top_type& x) { top_ = x; }
  const right_type& right() const { return right_; }
  right_type& right() { return right_; }
  void right(const right_type& x) { right_ = x; }
  const bottom_type& bottom() const { return bottom_; }
  bottom_type& bottom() { return bottom_; }
  void bottom(const bottom_type& x) { bottom_ = x; }

  // Blanks dropped at both ends; the longest decimal number at the start (with an optional sign,
  // clamped to the int range), any rest ignored; 0 when the text does not start with one.
  static int ParseEdge(const std::string& text);

 private:
  void parse(const ::xercesc::DOMElement& e);

  left_type left_ = 0;
  top_type top_ = 0;
  right_type right_ = 0;
  bottom_type bottom_ = 0;
};

void operator<<(::xercesc::DOMElement& e, const Region& x);
