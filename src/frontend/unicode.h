// The Unicode character classes of the language's lexical rules, from tables
// generated once from the Unicode Character Database (unicode_tables.py,
// version 15.0.0); nothing is looked up at run time.
#pragma once

namespace unicode {

// The derived property Alphabetic (letters, letter numbers such as `Ⅻ`, and
// the combining marks that count as letters).
bool alphabetic(char32_t c);

// The general category N: decimal digits, letter numbers and other numbers
// (`٣`, `Ⅻ`, `²`).
bool numeric(char32_t c);

// White space as the lexer skips it: tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
bool whitespace(char32_t c);

}  // namespace unicode
