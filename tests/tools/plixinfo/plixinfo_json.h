// What the tests of plixinfo's document share: the schema of docs/, read
// once, and the lines of a text.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "read_file.h"

using plix_test::Json;
using plix_test::JsonSchema;
using plix_test::read_file;

inline std::string schema_text()
{
  return read_file(std::string(PLIX_TEST_SOURCE_DIR) + "/../docs/plix-topology.schema.json");
}

inline const JsonSchema &schema()
{
  static const JsonSchema *loaded = [] {
    auto *s = new JsonSchema;
    std::string error;
    EXPECT_TRUE(s->load(schema_text(), &error)) << error;
    return s;
  }();
  return *loaded;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}
