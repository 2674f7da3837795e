// XML reader. An element with named children is a map; one with "_" children, several
// text tokens or kind="seq" is a sequence; one text token alone is a scalar; an empty
// element is an empty map. Tokens are separated by blanks; "..." quotes a string.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "persist_impl.hpp"

namespace gx {
namespace persist {

namespace {

// Turns XML text into the node tree under the storage's root in one forward pass, without building
// a separate document. parse() skips what precedes the root element and hands it to parseElement,
// which calls itself for child elements and readToken for text. Only when an element closes is its
// kind decided, from the counts of named children, "_" children and tokens gathered on the way.
// The methods share the position p_ and the line counter, which error messages and nodes use, so
// line breaks have to be passed with advance().
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isNameStart(char c) {
    return std::isalpha((unsigned char)c) || c == '_' || c == ':';
}
bool isNameChar(char c) {
    return std::isalnum((unsigned char)c) || c == '_' || c == ':' || c == '-' || c == '.';
}

class XmlParser {
  public:
    XmlParser(GxFileStorage* fs, std::string_view text)
        : fs_(fs), p_(text.data()), end_(text.data() + text.size()) {}

    void parse() {
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        skipMisc();
        if (p_ == end_ || *p_ != '<' || p_ + 1 == end_ || !isNameStart(p_[1]))
            fail("the root element is missing");
        GxFileNode& root = fs_->root;
        root.line = line_;
        parseElement(root, 0);
        // An empty root element passes, as it becomes an empty map. Text, "_" children or a root
        // flagged GX_NODE_USER are refused.
        if (!GX_NODE_IS_MAP(root.tag) || (root.tag & GX_NODE_USER))
            fail("the root element must hold named elements");
        // parseElement names every element it reads; the root is to have no name, so that is
        // undone.
        root.tag &= ~GX_NODE_NAMED;
        root.name = nullptr;
        skipMisc();
        if (p_ != end_) fail("unexpected content after the root element");
    }

  private:
    [[noreturn]] void fail(const std::string& msg) { parseError(fs_, line_, msg); }

    bool startsWith(const char* s) const {
        size_t n = std::strlen(s);
        return (size_t)(end_ - p_) >= n && std::memcmp(p_, s, n) == 0;
    }
    void advance() {
        if (*p_ == '\n') line_++;
        p_++;
    }
    void skipSpaces() {
        while (p_ < end_ && isSpace(*p_)) advance();
    }
    // Skips up to and past the terminator; fails at the end of the text.
    void skipPast(const char* terminator, const char* what) {
        // The end check comes after the comparison, so a terminator that closes the text is still
        // found. Terminators hold no line break, so stepping over one leaves line_ right.
        while (!startsWith(terminator)) {
            if (p_ == end_) fail(std::string("unterminated ") + what);
            advance();
        }
        p_ += std::strlen(terminator);
    }
    // Blanks, comments and processing instructions between elements.
    void skipMisc() {
        for (;;) {
            skipSpaces();
            // "<!--" has to be tested before "<!", which is its prefix; otherwise comments would
            // be refused as document types.
            if (startsWith("<!--"))
                skipPast("-->", "comment");
            else if (startsWith("<?"))
                skipPast("?>", "processing instruction");
            else if (startsWith("<!"))
                fail("document types and CDATA sections are not supported");
            else
                return;
        }
    }

    std::string_view readName() {
        const char* s = p_;
        if (p_ == end_ || !isNameStart(*p_)) fail("an element name is expected");
        while (p_ < end_ && isNameChar(*p_)) p_++;
        return std::string_view(s, p_ - s);
    }

    // Decodes one entity at p_ ("&...;") into out.
    void readEntity(std::string& out) {
        // The ';' must lie within 12 characters counted from the '&'. The longest code point,
        // "&#x10FFFF;", takes 10.
        const char* semi = (const char*)std::memchr(p_, ';', std::min<size_t>(end_ - p_, 12));
        if (!semi) fail("an unterminated entity");
        std::string_view ent(p_ + 1, semi - p_ - 1);
        p_ = semi + 1;
        static const struct {
            const char* name;
            char c;
        } named[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& e : named)
            if (ent == e.name) {
                out += e.c;
                return;
            }
        if (ent.size() >= 2 && ent[0] == '#') {
            bool hex = ent[1] == 'x' || ent[1] == 'X';
            std::string_view digits = ent.substr(hex ? 2 : 1);
            unsigned long code = 0;
            bool ok = !digits.empty();
            for (char c : digits) {
                int d = std::isdigit((unsigned char)c)           ? c - '0'
                        : hex && std::isxdigit((unsigned char)c) ? std::tolower(c) - 'a' + 10
                                                                 : -1;
                if (d < 0) ok = false;
                // "&#x41;" gives 4 * 16 + 1 = 65, the letter A. The 12-character window leaves at
                // most 8 hex or 9 decimal digits, so code cannot overflow 32 bits. Once ok is
                // false it stays false.
                code = code * (hex ? 16 : 10) + (d < 0 ? 0 : d);
                if (code > 0x10FFFF) ok = false;
            }
            if (ok && appendUtf8(out, code)) return;
        }
        fail("an unknown or invalid entity");
    }

    // A quoted text at p_, entities decoded; what names it in messages.
    std::string readQuotedText(const char* what) {
        char q = *p_++;
        std::string v;
        // An entity that decodes to the quote character does not end the text, because only raw
        // characters are compared with q. The text may span lines, hence advance().
        while (p_ < end_ && *p_ != q) {
            if (*p_ == '<') fail(std::string("'<' in ") + what);
            if (*p_ == '&') {
                readEntity(v);
            } else {
                v += *p_;
                advance();
            }
        }
        if (p_ == end_) fail(std::string("unterminated ") + what);
        p_++;
        return v;
    }

    // One text token of an element's content.
    void readToken(GxFileNode& node) {
        std::string v;
        node.line = line_;
        // Quoted text becomes a string whatever it looks like, while a bare token goes to
        // setPlainScalar. A single quote has no special meaning here, unlike in attribute values.
        if (*p_ == '"') {
            v = readQuotedText("a string");
            if (p_ < end_ && !isSpace(*p_) && *p_ != '<') fail("a blank must follow a string");
            setString(fs_, node, v);
            return;
        }
        const char* s = p_;
        while (p_ < end_ && !isSpace(*p_) && *p_ != '<' && *p_ != '&') p_++;
        if (p_ == end_ || *p_ != '&') {
            setPlainScalar(fs_, node, std::string_view(s, p_ - s));
            return;
        }
        // An entity inside the token means the text differs from the source, so it is collected in
        // v. A decoded blank or '<' does not end the token: "a&#32;b" stays one token.
        v.assign(s, p_ - s);
        while (p_ < end_ && !isSpace(*p_) && *p_ != '<') {
            if (*p_ == '&')
                readEntity(v);
            else
                v += *p_++;
        }
        setPlainScalar(fs_, node, v);
    }

    // Parses the element at p_ ("<name ...") into node (its name is set by the caller's
    // rules: "_" children are unnamed).
    void parseElement(GxFileNode& node, int depth) {
        // Bounds the recursion, and with it the stack used for deeply nested input. The root
        // counts as depth 0.
        if (depth > kMaxDepth) fail("the structure is nested too deep");
        p_++;
        std::string name(readName());
        std::string type_id, kind;
        bool empty = false;
        for (;;) {
            skipSpaces();
            if (p_ == end_) fail("unterminated start tag <" + name + ">");
            if (startsWith("/>")) {
                p_ += 2;
                empty = true;
                break;
            }
            if (*p_ == '>') {
                p_++;
                break;
            }
            std::string attr(readName());
            skipSpaces();
            if (p_ == end_ || *p_ != '=') fail("'=' is expected after attribute " + attr);
            p_++;
            skipSpaces();
            if (p_ == end_ || (*p_ != '"' && *p_ != '\''))
                fail("an attribute value must be quoted");
            std::string value = readQuotedText("an attribute value");
            // Other attributes are read and ignored; of a repeated attribute the last value
            // counts.
            if (attr == "type_id")
                type_id = value;
            else if (attr == "kind")
                kind = value;
        }
        if (!kind.empty() && kind != "seq" && kind != "map")
            fail("kind must be \"seq\" or \"map\"");
        std::vector<GxFileNode> items;
        int named = 0, unnamed = 0, tokens = 0;
        while (!empty) {
            skipSpaces();
            if (p_ == end_) fail("unexpected end of file inside <" + name + ">");
            if (startsWith("<!--")) {
                skipPast("-->", "comment");
            } else if (startsWith("</")) {
                p_ += 2;
                if (readName() != name) fail("the closing tag does not match <" + name + ">");
                skipSpaces();
                if (p_ == end_ || *p_ != '>') fail("'>' is expected");
                p_++;
                break;
            } else if (startsWith("<!") || startsWith("<?")) {
                fail("unexpected markup inside <" + name + ">");
            } else if (*p_ == '<') {
                GxFileNode child{};
                child.line = line_;
                // Looks ahead at the child's name and steps back, since parseElement expects p_ at
                // the '<'. A name holds no line break, so line_ needs no restoring.
                const char* save = p_;
                p_++;
                bool is_item = readName() == "_";
                p_ = save;
                parseElement(child, depth + 1);
                if (is_item) {
                    // parseElement has just given the child the name "_"; sequence elements carry
                    // no name.
                    child.name = nullptr;
                    child.tag &= ~GX_NODE_NAMED;
                    unnamed++;
                } else {
                    named++;
                }
                items.push_back(child);
            } else {
                GxFileNode child{};
                readToken(child);
                tokens++;
                items.push_back(child);
            }
        }
        node.name = fs_->pool.key(name);
        node.tag = GX_NODE_NAMED;
        // The counts decide the kind: "<a>1</a>" is a scalar, "<a>1 2</a>" a sequence of two, "<a
        // kind="seq">1</a>" a sequence of one and "<a/>" an empty map. Named children exclude the
        // other two sorts, as one collection cannot be both.
        if (named && (unnamed || tokens)) fail("<" + name + "> mixes named and sequence elements");
        if (named && kind == "seq") fail("<" + name + "> has kind=\"seq\" and named elements");
        if (kind == "map" && (unnamed || tokens))
            fail("<" + name + "> has kind=\"map\" and sequence elements");
        if (kind == "seq" || unnamed || tokens > 1) {
            setCollection(fs_, node, GX_NODE_SEQ, items);
        } else if (tokens == 1) {
            // Copying the token's node overwrites the element's own name, line and flag, so they
            // are put back. The line stays that of the start tag even if the text begins further
            // down.
            int line = node.line;
            const char* key = node.name;
            node = items[0];
            node.name = key;
            node.line = line;
            node.tag |= GX_NODE_NAMED;
        } else {
            setCollection(fs_, node, GX_NODE_MAP, items);
        }
        // Has to come last, because the scalar branch above replaces the whole node.
        if (!type_id.empty()) setTypeName(fs_, node, type_id);
    }

    GxFileStorage* fs_;
    const char* p_;
    const char* end_;
    // Counts from 1 and is the line reported by fail().
    int line_ = 1;
};

} // namespace

// The parser keeps only pointers into text, which must stay alive until this returns; the result
// is left in fs->root.
void parseXml(GxFileStorage* fs, std::string_view text) {
    XmlParser(fs, text).parse();
}

} // namespace persist
} // namespace gx
