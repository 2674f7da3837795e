// YAML writer: block maps and sequences indented by two, flow collections on one line
// (wrapped when long), strings double-quoted with backslash escapes where needed.
#include <cstring>

#include "persist_impl.hpp"

namespace gx {
namespace persist {

namespace {

std::string yamlEscape(const char* s) {
    return escapeText(
        s, {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\t', "\\t"}, {'\r', "\\r"}}, "\\x%02X");
}

class YamlEmitter : public Emitter {
  public:
    explicit YamlEmitter(Sink& sink) : out_(sink) {}

    void begin() override {
        put("%YAML 1.2");
        newline(0);
        put("---");
        st_.push_back({false, false, 0, 0});
    }

    void startStruct(const char* key, bool seq, bool flow, const char* type_name) override {
        Level& p = st_.back();
        bool in_flow = p.flow;
        size_t indent = in_flow ? p.indent + 2 : p.indent + 2;
        elementPrefix(key, 2);
        if (type_name)
            put(in_flow ? std::string("!") + type_name + " " : std::string(" !") + type_name);
        flow = flow || in_flow;
        if (flow) {
            if (!in_flow) put(" ");
            put(seq ? "[" : "{");
            if (!in_flow) indent += 2;
        }
        st_.push_back({seq, flow, 0, indent});
    }

    void endStruct() override {
        Level c = st_.back();
        st_.pop_back();
        if (c.flow) {
            freshLine(c.indent);
            if (c.count) put(" ");
            put(c.seq ? "]" : "}");
        } else if (c.count == 0) {
            if (comment_line_)
                newline(c.indent);
            else
                put(" ");
            put(c.seq ? "[]" : "{}");
        }
    }

    void scalar(const char* key, std::string_view token) override {
        elementPrefix(key, token.size());
        if (!st_.back().flow) put(" ");
        put(token);
    }

    void comment(const char* text, bool eol) override {
        const Level& l = st_.back();
        const char* p = text;
        bool first = true;
        do {
            const char* nl = std::strchr(p, '\n');
            std::string line(p, nl ? nl - p : std::strlen(p));
            if (first && eol && out_.column() > 0 && !comment_line_)
                put(" ");
            else
                newline(l.indent);
            put("# " + line);
            comment_line_ = true;
            first = false;
            p = nl ? nl + 1 : nullptr;
        } while (p);
    }

    void end() override { out_.newline(0); }

    std::string quote(const char* str, bool force) const override {
        if (!force && !needsQuotes(str)) return str;
        return "\"" + yamlEscape(str) + "\"";
    }

  private:
    struct Level {
        bool seq;
        bool flow;
        int count;
        size_t indent; // column of the elements (of wrapped lines in a flow collection)
    };

    void put(std::string_view s) { out_.put(s); }
    void newline(size_t indent) {
        out_.newline(indent);
        comment_line_ = false;
    }
    // A comment runs to the end of its line: what follows starts a new one.
    void freshLine(size_t indent) {
        if (comment_line_) newline(indent);
    }

    // Writes what precedes an element's value: the separator or the line start, the "-"
    // or the key. len: the length of what follows, for wrapping flow lines.
    void elementPrefix(const char* key, size_t len) {
        Level& l = st_.back();
        if (l.flow) {
            freshLine(l.indent);
            if (l.count) put(",");
            size_t need = 1 + (key ? std::strlen(key) + 2 : 0) + len;
            if (l.count && out_.column() + need > (size_t)kLineWidth)
                newline(l.indent);
            else
                put(" ");
            if (key) put(std::string(key) + ": ");
        } else {
            newline(l.indent);
            put(l.seq ? std::string("-") : std::string(key) + ":");
        }
        l.count++;
    }

    Sink& out_;
    std::vector<Level> st_;
    bool comment_line_ = false;
};

} // namespace

std::unique_ptr<Emitter> makeYamlEmitter(Sink& sink) {
    return std::unique_ptr<Emitter>(new YamlEmitter(sink));
}

} // namespace persist
} // namespace gx
