// Configuration storage of the test framework: per test a map of keys to values.
//
// A configuration file is an XML or YAML file of the library's file storage: one
// top-level map per test (or family) holding its parameters, each an integer, a real, a
// string, a sequence of those, or a table (a sequence of such sequences).
//   %YAML:1.0
//   arithm-add:
//     test_case_count: 100
//   arithm-mul:
//     scale: [ "scale==1", "scale!=1" ]
//   warp-affine:
//     rotate_scale: [ [ 0.5, 0.5, 30., 1.4 ] ]
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct GxFileStorage;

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

    // Reads a file into the storage; false with a message on any error.
    bool load(const std::string& path, std::string* error);
    // Reads the text of a configuration file; name is used in messages.
    bool parse(const std::string& text, const std::string& name, std::string* error);
    // The storage as YAML text, in the format load reads.
    std::string to_text() const;
    // Writes the storage; the file name's extension chooses XML or YAML.
    bool save(const std::string& path, std::string* error) const;

  private:
    bool read(const char* source, int flags, const std::string& name, std::string* error);
    void write(GxFileStorage* fs) const;

    struct Section {
        std::string name;
        std::vector<std::pair<std::string, GxTsNode>> entries;
    };
    Section* section_of(const std::string& section);
    std::vector<Section> sections;
};
