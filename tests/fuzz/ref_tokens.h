// A model of the command line for the fuzzers to hold the scanner against, built another way:
// the text is first cut into characters of the fake's code page (in the double-byte one, a lead
// byte and the byte after it, unless that is the terminator), then read by character index.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ref {

struct Text {
  std::string bytes;            // without the terminator
  std::vector<size_t> offsets;  // where each character starts
  size_t Chars() const { return offsets.size(); }
  // The byte of a one-byte character; 0 for a two-byte one (never a blank, quote or letter).
  char Single(size_t i) const {
    size_t end = i + 1 < offsets.size() ? offsets[i + 1] : bytes.size();
    return end - offsets[i] == 1 ? bytes[offsets[i]] : '\0';
  }
  // The byte offset of character i; the terminator's for i == Chars().
  size_t At(size_t i) const { return i < offsets.size() ? offsets[i] : bytes.size(); }
};

inline Text Split(const std::string& bytes, bool dbcs) {
  Text t;
  t.bytes = bytes;
  for (size_t i = 0; i < bytes.size();) {
    t.offsets.push_back(i);
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    bool lead = dbcs && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC));
    i += lead && i + 1 < bytes.size() ? 2 : 1;
  }
  return t;
}

// One token, by character index. `first` is its first character behind an opening quote,
// `end` the character that ends it (a blank, the closing quote, or Chars() for the end of the
// text); an empty token (a lone quote at the end) has first == end.
struct Token {
  size_t first = 0;
  size_t end = 0;
  bool quoted = false;
};

inline bool Blank(char c) { return c == ' ' || c == '\t'; }

// The tokens in order: each one starts after the character that ended the one before.
inline std::vector<Token> Tokens(const Text& t) {
  std::vector<Token> tokens;
  size_t i = 0;
  for (;;) {
    while (i < t.Chars() && Blank(t.Single(i))) ++i;
    if (i == t.Chars()) return tokens;
    Token tok;
    tok.quoted = t.Single(i) == '"';
    if (tok.quoted) ++i;
    tok.first = i;
    // A token holds its first character whatever it is; only the next ones can end it.
    size_t j = i < t.Chars() ? i + 1 : i;
    while (j < t.Chars() && !(tok.quoted ? t.Single(j) == '"' : Blank(t.Single(j)))) ++j;
    tok.end = j;
    tokens.push_back(tok);
    if (j == t.Chars()) return tokens;
    i = j + 1;
  }
}

// The mode the first token asks for. An unquoted token of one-byte characters that spells, in
// any case, a help request (/? -? /h /help --help) asks for the usage text, /quiet or /qn for a
// quiet run. Otherwise only two-character tokens count: '/' or '-' then q or s (quiet) or v
// (verify); any other two characters not beginning with '/' or '-' ask for the usage text.
enum Mode { kNormal, kUsage, kVerify, kQuiet };
inline Mode Classify(const Text& t) {
  std::vector<Token> tokens = Tokens(t);
  if (tokens.empty()) return kNormal;
  const Token& tok = tokens[0];
  if (tok.quoted) return kNormal;
  std::string word;
  for (size_t i = tok.first; i < tok.end; ++i) {
    char c = t.Single(i);
    if (c == '\0') {  // a double-byte character: no word holds one
      word.clear();
      break;
    }
    word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  for (const char* help : {"/?", "-?", "/h", "/help", "--help"})
    if (word == help) return kUsage;
  if (word == "/quiet" || word == "/qn") return kQuiet;
  if (tok.end - tok.first != 2) return kNormal;
  char first = t.Single(tok.first);
  if (first != '/' && first != '-') return kUsage;
  switch (t.Single(tok.first + 1)) {
    case 'q': case 'Q': case 's': case 'S': return kQuiet;
    case 'v': case 'V': return kVerify;
    default: return kNormal;
  }
}

}  // namespace ref
