// Configuration storage: a small YAML subset read and written by hand.
#include "gyts/tsconfig.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

GxTsNode GxTsNode::of_int(int64_t v) {
    GxTsNode n;
    n.kind = INT;
    n.i = v;
    return n;
}
GxTsNode GxTsNode::of_real(double v) {
    GxTsNode n;
    n.kind = REAL;
    n.real = v;
    return n;
}
GxTsNode GxTsNode::of_string(const std::string& s) {
    GxTsNode n;
    n.kind = STRING;
    n.str = s;
    return n;
}
GxTsNode GxTsNode::of_seq(std::vector<GxTsNode> items) {
    GxTsNode n;
    n.kind = SEQ;
    n.seq = std::move(items);
    return n;
}

const GxTsNode* GxTsStorage::find(const std::string& section, const std::string& key) const {
    for (const Section& s : sections)
        if (s.name == section)
            for (const auto& e : s.entries)
                if (e.first == key) return &e.second;
    return nullptr;
}

GxTsStorage::Section* GxTsStorage::section_of(const std::string& section) {
    for (Section& s : sections)
        if (s.name == section) return &s;
    sections.push_back({section, {}});
    return &sections.back();
}

void GxTsStorage::begin_section(const std::string& section) {
    section_of(section);
}

void GxTsStorage::set(const std::string& section, const std::string& key, GxTsNode value) {
    Section* target = section_of(section);
    for (auto& e : target->entries)
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    target->entries.emplace_back(key, std::move(value));
}

namespace {

const size_t max_config_bytes = 1 << 20;
const size_t max_seq_items = 4096;

bool isNameChar(char c) {
    return isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.';
}

// Parser of one value; pos advances past it.
struct ValueParser {
    const std::string& text;
    size_t pos;
    std::string error;

    void skipSpace() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) pos++;
    }
    bool atEnd() {
        skipSpace();
        return pos >= text.size() || text[pos] == '#';
    }
    bool parse(GxTsNode* out, bool in_seq) {
        skipSpace();
        if (pos >= text.size()) return fail("missing value");
        char c = text[pos];
        if (c == '[') {
            if (in_seq) return fail("nested sequences are not supported");
            pos++;
            std::vector<GxTsNode> items;
            skipSpace();
            if (pos < text.size() && text[pos] == ']') {
                pos++;
                *out = GxTsNode::of_seq(items);
                return true;
            }
            for (;;) {
                if (items.size() >= max_seq_items) return fail("too many sequence items");
                GxTsNode item;
                if (!parse(&item, true)) return false;
                items.push_back(item);
                skipSpace();
                if (pos < text.size() && text[pos] == ',') {
                    pos++;
                    continue;
                }
                if (pos < text.size() && text[pos] == ']') {
                    pos++;
                    break;
                }
                return fail("expected ',' or ']'");
            }
            *out = GxTsNode::of_seq(items);
            return true;
        }
        if (c == '"') {
            std::string s;
            for (pos++; pos < text.size() && text[pos] != '"'; pos++) {
                if (text[pos] == '\\' && pos + 1 < text.size()) pos++;
                s += text[pos];
            }
            if (pos >= text.size()) return fail("unterminated string");
            pos++;
            *out = GxTsNode::of_string(s);
            return true;
        }
        size_t start = pos;
        while (pos < text.size() && text[pos] != '#' &&
               !(in_seq && (text[pos] == ',' || text[pos] == ']')))
            pos++;
        std::string word = text.substr(start, pos - start);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
        if (word.empty()) return fail("missing value");
        *out = scalar(word);
        return true;
    }
    static GxTsNode scalar(const std::string& word) {
        const char* s = word.c_str();
        char* end = nullptr;
        errno = 0;
        long long i = strtoll(s, &end, 10);
        if (*end == '\0' && errno == 0) return GxTsNode::of_int(i);
        errno = 0;
        double d = strtod(s, &end);
        if (*end == '\0' && errno == 0) return GxTsNode::of_real(d);
        return GxTsNode::of_string(word);
    }
    bool fail(const char* msg) {
        error = msg;
        return false;
    }
};

void writeNode(std::ostringstream& out, const GxTsNode& n) {
    switch (n.kind) {
    case GxTsNode::INT:
        out << n.i;
        break;
    case GxTsNode::REAL: {
        char buf[32];
        snprintf(buf, sizeof buf, "%.17g", n.real);
        std::string s = buf;
        if (s.find_first_of(".eEn") == std::string::npos) s += ".";
        out << s;
        break;
    }
    case GxTsNode::STRING:
        out << '"';
        for (char c : n.str) {
            if (c == '"' || c == '\\') out << '\\';
            out << c;
        }
        out << '"';
        break;
    case GxTsNode::SEQ:
        out << "[";
        for (size_t i = 0; i < n.seq.size(); i++) {
            if (i) out << ", ";
            writeNode(out, n.seq[i]);
        }
        out << "]";
        break;
    }
}

} // namespace

bool GxTsStorage::parse(const std::string& text, const std::string& name, std::string* error) {
    std::istringstream in(text);
    std::string line, section;
    int line_no = 0;
    auto fail = [&](const std::string& msg) {
        if (error) *error = name + ":" + std::to_string(line_no) + ": " + msg;
        return false;
    };
    while (std::getline(in, line)) {
        line_no++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t indent = line.find_first_not_of(" \t");
        if (indent == std::string::npos || line[indent] == '#' || line[indent] == '%') continue;
        if (line.compare(indent, 3, "---") == 0) continue;
        size_t key_end = indent;
        while (key_end < line.size() && isNameChar(line[key_end])) key_end++;
        if (key_end == indent || key_end >= line.size() || line[key_end] != ':')
            return fail("expected \"name:\"");
        std::string key = line.substr(indent, key_end - indent);
        ValueParser value{line, key_end + 1, ""};
        if (indent == 0) {
            if (!value.atEnd()) return fail("a test section takes no value");
            section = key;
            continue;
        }
        if (section.empty()) return fail("a key outside any test section");
        GxTsNode node;
        if (!value.parse(&node, false)) return fail(value.error);
        if (!value.atEnd()) return fail("unexpected text after the value");
        set(section, key, node);
    }
    return true;
}

bool GxTsStorage::load(const std::string& path, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error) *error = "cannot open configuration file " + path;
        return false;
    }
    std::string text(max_config_bytes + 1, '\0');
    f.read(&text[0], (std::streamsize)text.size());
    text.resize((size_t)f.gcount());
    if (text.size() > max_config_bytes) {
        if (error) *error = path + ": configuration file is too large";
        return false;
    }
    return parse(text, path, error);
}

std::string GxTsStorage::to_text() const {
    std::ostringstream out;
    for (const Section& s : sections) {
        out << s.name << ":\n";
        for (const auto& e : s.entries) {
            out << "  " << e.first << ": ";
            writeNode(out, e.second);
            out << "\n";
        }
    }
    return out.str();
}

bool GxTsStorage::save(const std::string& path, std::string* error) const {
    std::ofstream f(path, std::ios::binary);
    f << to_text();
    f.close();
    if (!f) {
        if (error) *error = "cannot write configuration file " + path;
        return false;
    }
    return true;
}
