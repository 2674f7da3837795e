// XML writer. Scalars of a sequence are whitespace-separated text of its element, nested
// structures are child elements ("_" inside a sequence). A sequence that would otherwise
// read back as a scalar or a map (no element, or one scalar) carries kind="seq"; its start
// tag is held back until the second element shows whether that is needed.
#include <cstring>

#include "persist_impl.hpp"

namespace gx {
namespace persist {

namespace {

const char* const kRootTag = "gralix_storage";

std::string xmlEscape(const char* s) {
    return escapeText(s, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}}, "&#%d;");
}

class XmlEmitter : public Emitter {
  public:
    explicit XmlEmitter(Sink& sink) : out_(sink) {}

    void begin() override {
        put("<?xml version=\"1.0\"?>");
        newline(0);
        put(std::string("<") + kRootTag + ">");
        Level root;
        root.tag = kRootTag;
        root.started = true;
        st_.push_back(root);
    }

    void startStruct(const char* key, bool seq, bool, const char* type_name) override {
        prepareChild();
        st_.back().inline_text = false;
        Level c;
        c.tag = key ? key : "_";
        c.type = type_name ? type_name : "";
        c.seq = seq;
        st_.push_back(c);
        if (!seq) writeStartTag(false);
    }

    void endStruct() override {
        Level& l = st_.back();
        if (!l.started) {
            writeStartTag(true);
        } else if (l.children && !l.inline_text) {
            newline(indentOf(st_.size() - 1));
        }
        put("</" + l.tag + ">");
        st_.pop_back();
        st_.back().inline_text = false;
    }

    void scalar(const char* key, std::string_view token) override {
        Level& l = st_.back();
        if (!l.seq) {
            prepareChild();
            newline(indentOf(st_.size()));
            put(std::string("<") + key + ">");
            put(token);
            put(std::string("</") + key + ">");
            l.inline_text = false;
            return;
        }
        if (!l.started && !l.pending) {
            l.pending = true;
            l.first = token;
            return;
        }
        prepareChild();
        if (l.inline_text && out_.column() + 1 + token.size() <= (size_t)kLineWidth)
            put(" ");
        else
            newline(indentOf(st_.size()));
        put(token);
        l.inline_text = true;
    }

    void comment(const char* text, bool eol) override {
        if (std::strstr(text, "--") || (*text && text[std::strlen(text) - 1] == '-'))
            GX_ERROR(GX_ERR_BAD_ARG, "An XML comment cannot hold \"--\" or end with '-'");
        Level& l = st_.back();
        if (!l.started) writeStartTag(true);
        l.children = true;
        const char* p = text;
        bool first = true;
        do {
            const char* nl = std::strchr(p, '\n');
            std::string line(p, nl ? nl - p : std::strlen(p));
            if (first && eol && l.inline_text)
                put(" ");
            else
                newline(indentOf(st_.size()));
            put("<!-- " + line + " -->");
            first = false;
            p = nl ? nl + 1 : nullptr;
        } while (p);
        l.inline_text = false;
    }

    void end() override {
        newline(0);
        put(std::string("</") + kRootTag + ">");
        out_.newline(0);
    }

    std::string quote(const char* str, bool force) const override {
        if (!force && !needsQuotes(str)) return str;
        return "\"" + xmlEscape(str) + "\"";
    }

  private:
    struct Level {
        std::string tag, type;
        bool seq = false;
        bool started = false;     // start tag written
        bool pending = false;     // first scalar held back with the start tag
        std::string first;        // that scalar
        bool inline_text = false; // the output line ends with this element's text
        bool children = false;    // anything written inside
    };

    static size_t indentOf(size_t level) { return 2 * level; }

    void put(std::string_view s) { out_.put(s); }
    void newline(size_t indent) { out_.newline(indent); }

    // Start tag of the innermost structure, followed by a held-back scalar.
    void writeStartTag(bool kind_attr) {
        Level& l = st_.back();
        newline(indentOf(st_.size() - 1));
        std::string tag = "<" + l.tag;
        if (!l.type.empty()) tag += " type_id=\"" + xmlEscape(l.type.c_str()) + "\"";
        if (kind_attr) tag += " kind=\"seq\"";
        put(tag + ">");
        l.started = true;
        if (l.pending) {
            put(l.first);
            l.pending = false;
            l.first.clear();
            l.inline_text = true;
            l.children = true;
        }
    }

    // Before anything is written inside the innermost structure.
    void prepareChild() {
        if (!st_.back().started) writeStartTag(false);
        st_.back().children = true;
    }

    Sink& out_;
    std::vector<Level> st_;
};

} // namespace

std::unique_ptr<Emitter> makeXmlEmitter(Sink& sink) {
    return std::unique_ptr<Emitter>(new XmlEmitter(sink));
}

} // namespace persist
} // namespace gx
