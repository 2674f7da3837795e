// Configuration storage of the test framework: per test a map of keys to values.
//
// A configuration file is a small YAML subset: one top-level key per test (or family),
// holding "key: value" lines, where a value is an integer, a real, a string (bare or
// double-quoted) or a flow sequence "[a, b, ...]" of those. "#" starts a comment.
//   arithm-add:
//     test_case_count: 100
//   arithm-mul:
//     scale: ["scale==1", "scale!=1"]
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One configuration value.
struct GxTsNode {
    enum Kind { INT, REAL, STRING, SEQ };
    Kind kind = INT;
    int64_t i = 0;
    double real = 0;
    std::string str;
    std::vector<GxTsNode> seq;

    static GxTsNode of_int(int64_t v);
    static GxTsNode of_real(double v);
    static GxTsNode of_string(const std::string& s);
    static GxTsNode of_seq(std::vector<GxTsNode> items);
};

class GxTsStorage {
  public:
    // The value of key in the section, or null.
    const GxTsNode* find(const std::string& section, const std::string& key) const;
    // Sets (or replaces) a value; sections and keys keep their first insertion order.
    void set(const std::string& section, const std::string& key, GxTsNode value);
    // Makes the section exist (sections keep the order in which they first appear).
    void begin_section(const std::string& section);
    bool empty() const { return sections.empty(); }

    // Reads a file; false with a message (file name and line) on any error.
    bool load(const std::string& path, std::string* error);
    // Parses text as a configuration file; name is used in messages.
    bool parse(const std::string& text, const std::string& name, std::string* error);
    // The text of the storage in the format load reads.
    std::string to_text() const;
    bool save(const std::string& path, std::string* error) const;

  private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, GxTsNode>> entries;
    };
    Section* section_of(const std::string& section);
    std::vector<Section> sections;
};
