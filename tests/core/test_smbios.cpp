// The board strings, as both platforms keep them: the text of a DMI file
// and the baseboard structure of a raw SMBIOS table, well formed or not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/smbios.h"

namespace {

// Feeds hand-made bytes to plix__board_text and plix__smbios_board and checks the strings they
// hand back. The wrappers board_text and board_of turn each result into plain text through kept()
// before freeing it, so a test compares std::string values in which null reads NULL and real text
// stands in quotes. Tables are built by joining structure() results with operator+, and the
// malformed ones are spelled out as raw bytes.
std::string kept(const char *text)
{
  return text ? "\"" + std::string(text) + "\"" : "NULL";
}

std::string board_text(const std::string &text)
{
  // The size goes along with the pointer, so a zero byte inside the text reaches the function as
  // data; two of the cases depend on it.
  char *copy = plix__board_text(text.data(), text.size());
  std::string out = kept(copy);
  free(copy);
  return out;
}

TEST(BoardText, AsTheSystemObjectKeepsIt)
{
  const std::string long_text(300, 'x');
  // Text stops at the first newline or zero byte, loses trailing blanks but keeps leading ones,
  // and is cut to 255 characters. When nothing is left, the result is null, not an empty string.
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      {"X99 Deluxe\n", "\"X99 Deluxe\""},
      {"X99", "\"X99\""},
      {"  leading kept \t\r\n", "\"  leading kept\""},
      {"first\nsecond\n", "\"first\""},
      {std::string("cut\0here\n", 9), "\"cut\""},
      {long_text + "\n", "\"" + long_text.substr(0, 255) + "\""},
      {std::string(255, 'y'), "\"" + std::string(255, 'y') + "\""},
      {"", "NULL"},
      {"\n", "NULL"},
      {" \t \n", "NULL"},
      {std::string("\0X99\n", 5), "NULL"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(board_text(c.text), c.kept) << '"' << c.text << '"';
}

// An SMBIOS structure: type, length of the formatted area, handle, the rest
// of the formatted area, then its strings and the empty string that ends them.
std::vector<unsigned char> structure(unsigned char type, std::vector<unsigned char> formatted,
                                     std::vector<std::string> strings)
{
  // The length byte counts the four header bytes too: a formatted area of {1, 2, 0, 0xf0} gives 8.
  // It is one byte wide, so the formatted area may hold at most 251 bytes.
  std::vector<unsigned char> out = {type, static_cast<unsigned char>(4 + formatted.size()), 0x00, 0x01};
  for (unsigned char byte : formatted)
    out.push_back(byte);
  for (const std::string &s : strings) {
    for (char c : s)
      out.push_back(static_cast<unsigned char>(c));
    out.push_back(0);
  }
  // Without strings the formatted area is still followed by two zero bytes, one here and one
  // below. A single string "A" ends as 'A', 0, 0.
  if (strings.empty())
    out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<unsigned char> operator+(std::vector<unsigned char> a, const std::vector<unsigned char> &b)
{
  for (unsigned char byte : b)
    a.push_back(byte);
  return a;
}

std::string board_of(const std::vector<unsigned char> &table)
{
  // Both start as null, so a pointer the call leaves alone reads NULL, and freeing it does
  // nothing.
  char *vendor = nullptr, *name = nullptr;
  plix__smbios_board(table.data(), table.size(), &vendor, &name);
  std::string out = kept(vendor) + " " + kept(name);
  free(vendor);
  free(name);
  return out;
}

TEST(SmbiosTable, TheBaseboardStrings)
{
  const auto bios = structure(0, {1, 2, 0, 0xf0}, {"Vendor Inc.", "1.0"});
  const auto system = structure(1, {1, 2, 3, 4}, {"Maker", "Model", "v1", "serial"});
  const auto board = structure(2, {1, 2, 3, 4}, {"ACME Corp.", "X99 Deluxe", "Rev 1", "SN"});
  const auto end = structure(127, {}, {});
  // The first two formatted bytes are the vendor's and the product's string numbers, counted from
  // 1: {2, 1} with "Name", "Vendor" gives vendor "Vendor" and name "Name". In the raw rows, the
  // second byte is the length: 3 is less than the header, and 200 runs past a table of 9 bytes.
  struct Case {
    const char *name;
    std::vector<unsigned char> table;
    std::string board;
  } cases[] = {
      {"after other structures", bios + system + board + end, "\"ACME Corp.\" \"X99 Deluxe\""},
      {"the first baseboard only", board + structure(2, {1, 2}, {"Other", "Board"}) + end,
       "\"ACME Corp.\" \"X99 Deluxe\""},
      {"strings in another order", structure(2, {2, 1}, {"Name", "Vendor"}) + end, "\"Vendor\" \"Name\""},
      {"string number 0 is absent", structure(2, {0, 1}, {"Name"}) + end, "NULL \"Name\""},
      {"a string number past the strings", structure(2, {1, 5}, {"Vendor"}) + end, "\"Vendor\" NULL"},
      {"a baseboard without strings", bios + structure(2, {1, 2}, {}) + end, "NULL NULL"},
      {"a formatted area too short for the product", structure(2, {1}, {"Vendor"}) + end, "\"Vendor\" NULL"},
      {"a formatted area of the header alone", structure(2, {}, {"Vendor"}) + end, "NULL NULL"},
      {"blank and long strings", structure(2, {1, 2}, {"   ", std::string(300, 'n')}) + end,
       "NULL \"" + std::string(255, 'n') + "\""},
      {"no baseboard", bios + system + end, "NULL NULL"},
      {"nothing after the end of table", bios + end + board, "NULL NULL"},
      {"an empty table", {}, "NULL NULL"},
      {"a structure cut in its header", {2, 8, 0}, "NULL NULL"},
      {"a length below the header", structure(0, {}, {}) + std::vector<unsigned char>{2, 3, 0, 0, 1, 0, 0},
       "NULL NULL"},
      {"a length past the table", std::vector<unsigned char>{2, 200, 0, 0, 1, 2, 'A', 0, 0}, "NULL NULL"},
      {"strings without their end", std::vector<unsigned char>{2, 6, 0, 0, 1, 2, 'A', 0, 'B'}, "NULL NULL"},
      {"a baseboard cut in its strings", bios + std::vector<unsigned char>{2, 6, 0, 0, 1, 2, 'A', 'C', 'M'},
       "NULL NULL"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(board_of(c.table), c.board) << c.name;
}

} // namespace
