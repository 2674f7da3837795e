// YAML reader for one document: block maps and sequences (a sequence may sit at its key's
// indentation), flow collections over several lines, plain, single- and double-quoted
// scalars on one line, comments, "!type" tags, the "%" directives and "---" / "...".
// Anchors, aliases, block scalars and multi-line plain scalars are refused.
#include <cctype>
#include <cstring>

#include "persist_impl.hpp"

namespace gx {
namespace persist {

namespace {

// Turns one YAML document into the node tree under the storage's root, reading forward with
// recursive descent. Block style goes from parseValue to parseHere, which picks a map, sequence,
// flow collection or scalar; maps and sequences call parseValue again for their elements.
// Indentation drives that part: column() is measured from line_start_, and nextElementAt compares
// it with the collection's own column. Inside brackets parseFlow and parseFlowValue take over,
// where indentation has no meaning. Line breaks have to be passed with newline(), or columns and
// reported lines go wrong.
bool isBreak(char c) {
    return c == '\n' || c == '\r';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isFlowIndicator(char c) {
    return c == ',' || c == '[' || c == ']' || c == '{' || c == '}';
}

class YamlParser {
  public:
    YamlParser(GxFileStorage* fs, std::string_view text)
        : fs_(fs), p_(text.data()), end_(text.data() + text.size()), line_start_(p_) {}

    void parse() {
        // line_start_ moves along with p_, so the first character after the byte order mark is at
        // column 0, which the tests for directives and markers require.
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) line_start_ = p_ += 3;
        while (nextContent() && column() == 0 && *p_ == '%') skipLine();
        if (p_ < end_ && isMarker("---")) {
            p_ += 3;
            skipBlanks();
            if (!atLineEnd()) fail("content on the line of \"---\" is not supported");
        }
        GxFileNode& root = fs_->root;
        if (nextContent() && !isMarker("...")) {
            // A parent indentation of -1 lets the top-level map start at column 0, since a value
            // must lie deeper than its parent.
            parseValue(root, -1, false);
            if (!GX_NODE_IS_MAP(root.tag))
                parseError(fs_, root.line, "the top level of the document must be a map");
        }
        // An empty document ends here without an error. Content can also be left over after the
        // map: if its keys are at column 2, a later line at column 0 ends it and is refused below.
        if (!nextContent()) return;
        if (isMarker("...")) {
            p_ += 3;
            skipBlanks();
            if (!atLineEnd() || nextContent()) fail("content after the end of the document");
        } else if (isMarker("---")) {
            fail("more than one document is not supported");
        } else {
            fail("unexpected content (bad indentation?)");
        }
    }

  private:
    // Counts nested parseValue and parseFlow calls, and the destructor takes the count back on
    // return. In "a: [1]" the root value, the value of a and the bracket make a depth of 3.
    struct DepthGuard {
        DepthGuard(YamlParser& p) : parser(p) {
            if (++parser.depth_ > kMaxDepth) parser.fail("the structure is nested too deep");
        }
        ~DepthGuard() { parser.depth_--; }
        YamlParser& parser;
    };

    [[noreturn]] void fail(const std::string& msg) { parseError(fs_, line_, msg); }

    int column() const { return (int)(p_ - line_start_); }
    void newline() {
        // "\r\n" counts as one line break, and a lone '\r' as one too. p_ must be at a break when
        // this is called.
        if (*p_ == '\r' && p_ + 1 < end_ && p_[1] == '\n') p_++;
        p_++;
        line_++;
        line_start_ = p_;
    }
    void skipBlanks() {
        while (p_ < end_ && isBlank(*p_)) p_++;
    }
    // A '#' inside a word is ordinary text: "a#b" is one scalar, "a #b" is a followed by a
    // comment. p_ must not be at the end.
    bool commentStart() const { return *p_ == '#' && (p_ == line_start_ || isBlank(p_[-1])); }
    bool atLineEnd() const { return p_ == end_ || isBreak(*p_) || commentStart(); }
    void skipLine() {
        while (p_ < end_ && !isBreak(*p_)) p_++;
    }
    // Moves over blanks, comments and line breaks to the next content; false at the end.
    bool nextContent() {
        bool crossed = false;
        for (;;) {
            skipBlanks();
            if (p_ < end_ && commentStart()) skipLine();
            if (p_ == end_) return false;
            if (!isBreak(*p_)) break;
            newline();
            crossed = true;
        }
        // Looks only at the line where content was found, so blank and comment lines may hold
        // tabs. Without a line break crossed, the blanks are separators and not indentation.
        if (crossed && std::memchr(line_start_, '\t', p_ - line_start_))
            fail("tabs are not allowed in indentation");
        return true;
    }
    void expectLineEnd() {
        skipBlanks();
        if (!atLineEnd()) fail("unexpected characters after a value");
    }
    bool isMarker(const char* m) const {
        return column() == 0 && end_ - p_ >= 3 && std::memcmp(p_, m, 3) == 0 &&
               (end_ - p_ == 3 || isBlank(p_[3]) || isBreak(p_[3]));
    }
    bool isSeqIndicator() const {
        // "- 5" starts an element, while "-5" is a plain scalar.
        return *p_ == '-' && (p_ + 1 == end_ || isBlank(p_[1]) || isBreak(p_[1]));
    }

    // End of a quoted scalar starting at q (past the closing quote), null when it does not
    // close on this line.
    const char* quotedEnd(const char* q) const {
        // Has to agree with readQuoted on where the string ends, since keyColon uses it to find
        // the colon after a quoted key. A backslash hides the next character only in double
        // quotes; in single quotes a doubled quote stands for one.
        char quote = *q++;
        for (; q < end_ && !isBreak(*q); q++) {
            if (quote == '"' && *q == '\\') {
                if (q + 1 < end_ && !isBreak(q[1])) q++;
            } else if (*q == quote) {
                if (quote == '\'' && q + 1 < end_ && q[1] == '\'') {
                    q++;
                } else {
                    return q + 1;
                }
            }
        }
        return nullptr;
    }

    // The ':' that ends a block key starting at p_, or null when the line holds no key.
    const char* keyColon() const {
        // A quoted key counts only if the colon follows its closing quote, so colons inside the
        // quotes are ignored. An unclosed quote gives null here, and the error comes later from
        // readQuoted.
        const char* q = p_;
        if (*q == '"' || *q == '\'') {
            q = quotedEnd(q);
            if (!q) return nullptr;
            while (q < end_ && isBlank(*q)) q++;
            return (q < end_ && *q == ':' && (q + 1 == end_ || isBlank(q[1]) || isBreak(q[1])))
                       ? q
                       : nullptr;
        }
        for (; q < end_ && !isBreak(*q); q++) {
            if (*q == '#' && q > p_ && isBlank(q[-1])) return nullptr;
            // The colon needs a blank, a line break or the end after it: "10:30" holds no key, and
            // in "a:b: 1" the key is "a:b".
            if (*q == ':' && (q + 1 == end_ || isBlank(q[1]) || isBreak(q[1]))) return q;
        }
        return nullptr;
    }

    std::string readQuoted() {
        char quote = *p_++;
        std::string v;
        for (;;) {
            if (p_ == end_ || isBreak(*p_))
                fail("unterminated string (strings must fit on one line)");
            char c = *p_++;
            if (c == quote) {
                // 'it''s' reads as it's: the second of two quotes is consumed here and the string
                // goes on.
                if (quote == '\'' && p_ < end_ && *p_ == '\'') {
                    v += '\'';
                    p_++;
                    continue;
                }
                return v;
            }
            if (quote == '"' && c == '\\') {
                readEscape(v);
            } else {
                v += c;
            }
        }
    }

    void readEscape(std::string& v) {
        if (p_ == end_ || isBreak(*p_)) fail("unterminated escape");
        char c = *p_++;
        // The two tables run in parallel: the character at an index in the first stands for the
        // one at the same index in the second, so additions must go into both at the same place.
        static const char simple_in[] = "abtnvfre \"/\\";
        static const char simple_out[] = "\a\b\t\n\v\f\r\x1B \"/\\";
        if (const char* k = std::strchr(simple_in, c)) {
            v += simple_out[k - simple_in];
            return;
        }
        int digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
        // The last case also catches unknown letters, which the test against "N_LP" rejects before
        // code is used.
        unsigned long code = c == 'N' ? 0x85 : c == '_' ? 0xA0 : c == 'L' ? 0x2028 : 0x2029;
        if (digits) {
            code = 0;
            for (int i = 0; i < digits; i++) {
                if (p_ == end_ || !std::isxdigit((unsigned char)*p_)) fail("a bad escape");
                char h = (char)std::tolower((unsigned char)*p_++);
                // "\x41" gives 4 * 16 + 1 = 65, the letter A. Eight digits, the longest form, fit
                // in 32 bits.
                code = code * 16 + (std::isdigit((unsigned char)h) ? h - '0' : h - 'a' + 10);
            }
        } else if (!std::strchr("N_LP", c)) {
            fail(std::string("unknown escape \\") + c);
        }
        if (!appendUtf8(v, code)) fail("a bad escape");
    }

    std::string readTag() {
        const char* s = p_;
        while (p_ < end_ && !isBlank(*p_) && !isBreak(*p_) && !isFlowIndicator(*p_)) p_++;
        std::string_view tag(s, p_ - s);
        while (!tag.empty() && tag[0] == '!') tag.remove_prefix(1);
        if (tag.empty()) fail("an empty tag");
        return std::string(tag);
    }

    static std::string_view trimRight(const char* s, const char* e) {
        while (e > s && isBlank(e[-1])) e--;
        return std::string_view(s, e - s);
    }

    // After "key:" (after_key), after "-", or at the start: the value on this line or on the
    // following, more indented lines (a sequence may stay at its key's indentation).
    void parseValue(GxFileNode& out, int parent_indent, bool after_key) {
        DepthGuard guard(*this);
        skipBlanks();
        std::string type;
        if (p_ < end_ && *p_ == '!') {
            type = readTag();
            skipBlanks();
        }
        if (!atLineEnd()) {
            // after_key is passed on because a block collection is not started on the line of its
            // key.
            parseHere(out, after_key);
        } else if (nextContent() && !isMarker("---") && !isMarker("...") &&
                   (column() > parent_indent ||
                    (after_key && column() == parent_indent && isSeqIndicator()))) {
            // The value begins on a later line, so a block map or sequence may start here even
            // after a key.
            parseHere(out, false);
        } else {
            // No value: the node keeps at most its name flag. In "a:" followed by "b: 1" at the
            // same column, nextContent has moved on to b, which is left for the enclosing map.
            out.tag &= GX_NODE_NAMED;
            // A type needs a node to sit on, so "a: !t" with nothing after it becomes an empty map
            // of type t.
            if (!type.empty()) {
                std::vector<GxFileNode> none;
                setCollection(fs_, out, GX_NODE_MAP, none);
            }
        }
        if (!type.empty()) setTypeName(fs_, out, type);
    }

    // The node that starts at p_ on the current line.
    void parseHere(GxFileNode& out, bool after_key) {
        out.line = line_;
        // The column of the first element sets the indentation of the whole collection. In "- a:
        // 1" the map starts at column 2, so its next key has to be at column 2 as well.
        int col = column();
        char c = *p_;
        if (c == '[' || c == '{') {
            parseFlow(out);
            expectLineEnd();
        } else if (isSeqIndicator()) {
            if (after_key) fail("a block sequence cannot start on the line of its key");
            parseBlockSeq(out, col);
        } else if (!after_key && keyColon()) {
            parseBlockMap(out, col);
        } else {
            parseBlockScalar(out);
            expectLineEnd();
        }
    }

    // After an element of a block collection: whether the next content line holds another
    // element at indent; a deeper line fails with bad_indent, a shallower one or a marker ends it.
    bool nextElementAt(int indent, const char* bad_indent) {
        // Nothing of the next element is consumed, so when an inner collection ends, each
        // enclosing one can test the same line against its own indentation.
        if (!nextContent() || isMarker("---") || isMarker("...")) return false;
        int c = column();
        if (c < indent) return false;
        if (c > indent) fail(bad_indent);
        return true;
    }

    void parseBlockMap(GxFileNode& out, int indent) {
        std::vector<GxFileNode> items;
        for (;;) {
            GxFileNode child{};
            child.line = line_;
            const char* colon = keyColon();
            // The first key was already found by parseHere; this catches later lines at the right
            // column that hold no key.
            if (!colon) fail("a map key is expected");
            std::string key;
            if (*p_ == '"' || *p_ == '\'')
                key = readQuoted();
            else
                key = std::string(trimRight(p_, colon));
            if (key.empty()) fail("an empty key");
            // Continuing from the colon also passes any blanks between the key and it.
            p_ = colon + 1;
            child.name = fs_->pool.key(key);
            // Set before parseValue, which keeps this flag when the value turns out to be empty.
            child.tag = GX_NODE_NAMED;
            parseValue(child, indent, true);
            items.push_back(child);
            if (!nextElementAt(indent, "bad indentation of a map element")) break;
            if (isSeqIndicator()) fail("a sequence element where a map key is expected");
        }
        setCollection(fs_, out, GX_NODE_MAP, items);
    }

    void parseBlockSeq(GxFileNode& out, int indent) {
        std::vector<GxFileNode> items;
        for (;;) {
            GxFileNode child{};
            child.line = line_;
            p_++;
            parseValue(child, indent, false);
            items.push_back(child);
            if (!nextElementAt(indent, "bad indentation of a sequence element")) break;
            // With "a:", "- 1" and "b: 2" all at column 0, the line of b ends the sequence and the
            // map holding a goes on with it.
            if (!isSeqIndicator()) break; // a sequence at its key's indentation ends here
        }
        setCollection(fs_, out, GX_NODE_SEQ, items);
    }

    void checkPlainStart() {
        char c = *p_;
        if (c == '&' || c == '*') fail("anchors and aliases are not supported");
        if (c == '|' || c == '>') fail("block scalars are not supported");
        if (c == '@' || c == '`' || c == '?' || c == '%' || isFlowIndicator(c))
            fail(std::string("unexpected character '") + c + "'");
    }

    void parseBlockScalar(GxFileNode& out) {
        if (*p_ == '"' || *p_ == '\'') {
            setString(fs_, out, readQuoted());
            return;
        }
        checkPlainStart();
        const char* s = p_;
        while (!atLineEnd()) p_++;
        setPlainScalar(fs_, out, trimRight(s, p_));
    }

    // Blanks, line breaks and comments inside a flow collection.
    void skipFlowSpace() {
        // Unlike nextContent, this accepts tabs at the start of a line, as columns do not matter
        // inside brackets.
        for (;;) {
            skipBlanks();
            if (p_ == end_) return;
            if (commentStart())
                skipLine();
            else if (isBreak(*p_))
                newline();
            else
                return;
        }
    }

    void parseFlow(GxFileNode& out) {
        DepthGuard guard(*this);
        out.line = line_;
        bool is_map = *p_++ == '{';
        char close = is_map ? '}' : ']';
        std::vector<GxFileNode> items;
        for (;;) {
            skipFlowSpace();
            if (p_ == end_) fail("unterminated flow collection");
            if (*p_ == close) {
                p_++;
                break;
            }
            if (!items.empty()) {
                if (*p_ != ',') fail(std::string("',' or '") + close + "' is expected");
                p_++;
                skipFlowSpace();
                // A comma before the closing bracket adds no element: "[1, 2,]" has two. "[,]"
                // fails in parseFlowValue, because this test is reached only after a first
                // element.
                if (p_ < end_ && *p_ == close) {
                    p_++;
                    break;
                }
            }
            GxFileNode child{};
            child.line = line_;
            if (is_map) {
                child.name = fs_->pool.key(readFlowKey());
                child.tag = GX_NODE_NAMED;
            }
            parseFlowValue(child, is_map);
            items.push_back(child);
        }
        setCollection(fs_, out, (is_map ? GX_NODE_MAP : GX_NODE_SEQ) | GX_NODE_FLOW, items);
    }

    bool plainFlowEnd() const {
        if (p_ == end_ || isBreak(*p_) || isFlowIndicator(*p_) || commentStart()) return true;
        if (*p_ != ':') return false;
        // In "[10:30, x]" the colon is followed by a digit and stays in the scalar. The end of the
        // text counts as a blank.
        char n = p_ + 1 < end_ ? p_[1] : ' ';
        return isBlank(n) || isBreak(n) || isFlowIndicator(n);
    }

    // A plain scalar inside a flow collection, trailing blanks dropped.
    std::string_view readPlainFlow() {
        checkPlainStart();
        const char* s = p_;
        while (!plainFlowEnd()) p_++;
        return trimRight(s, p_);
    }

    std::string readFlowKey() {
        if (p_ == end_) fail("unterminated flow collection");
        std::string key;
        if (*p_ == '"' || *p_ == '\'') {
            key = readQuoted();
        } else {
            key = std::string(readPlainFlow());
        }
        // The colon may be separated from the key by blanks, line breaks or comments. After a
        // quoted key it need not be followed by a blank, so {"a":1} is accepted.
        skipFlowSpace();
        if (p_ == end_ || *p_ != ':') fail("':' is expected after a key");
        if (key.empty()) fail("an empty key");
        p_++;
        return key;
    }

    void parseFlowValue(GxFileNode& out, bool in_map) {
        skipFlowSpace();
        if (p_ == end_) fail("unterminated flow collection");
        std::string type;
        if (*p_ == '!') {
            type = readTag();
            skipFlowSpace();
            if (p_ == end_) fail("unterminated flow collection");
        }
        char c = *p_;
        if (c == '[' || c == '{') {
            parseFlow(out);
        } else if (c == '"' || c == '\'') {
            setString(fs_, out, readQuoted());
        } else if (c == ',' || c == ']' || c == '}') {
            // Only a map may leave a value out: "{a: , b: 1}" gives a an empty node, while "[1, ,
            // 2]" fails. The delimiter stays unread for parseFlow.
            if (!in_map || c == ']') fail("a value is expected");
            out.tag &= GX_NODE_NAMED;
            if (!type.empty()) {
                std::vector<GxFileNode> none;
                setCollection(fs_, out, GX_NODE_MAP, none);
            }
        } else {
            std::string_view token = readPlainFlow();
            // Happens when a lone ':' stands where a value should, as in "[: 1]".
            if (token.empty()) fail("a value is expected");
            setPlainScalar(fs_, out, token);
        }
        if (!type.empty()) setTypeName(fs_, out, type);
    }

    GxFileStorage* fs_;
    const char* p_;
    const char* end_;
    // Start of the current line, from which column() counts; tabs count as one column.
    const char* line_start_;
    int line_ = 1;
    int depth_ = 0;
};

} // namespace

// The parser points into text without copying it, so text must stay alive for the call. The tree
// is left in fs->root.
void parseYaml(GxFileStorage* fs, std::string_view text) {
    YamlParser(fs, text).parse();
}

} // namespace persist
} // namespace gx
