/*
 * Turns an HTML page into a title and a flat list of text blocks. HtmlToText parses the page with
 * Gumbo and hands the tree to a Reader, which walks it depth first. Text nodes are appended to one
 * pending block, and elements that start or end a block call Flush, which stores the pending text
 * and resets the state for the next one. Kind, level and marker therefore have to be set after the
 * Flush that closes the previous block, and before the children are visited.
 */
#include "engine/html_text.h"

#include <gumbo.h>

#include <cstdlib>
#include <memory>

namespace engine {

namespace {

bool IsHtmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// 0 means the tag is not a heading, which Element relies on to fall through to its other cases.
int HeadingLevel(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_H1:
            return 1;
        case GUMBO_TAG_H2:
            return 2;
        case GUMBO_TAG_H3:
            return 3;
        case GUMBO_TAG_H4:
            return 4;
        case GUMBO_TAG_H5:
            return 5;
        case GUMBO_TAG_H6:
            return 6;
        default:
            return 0;
    }
}

// Elements whose whole subtree is skipped, so the options of a select, for example, do not run
// into the surrounding text.
bool IsSilent(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_NOSCRIPT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_IFRAME:
        case GUMBO_TAG_OBJECT:
        case GUMBO_TAG_SVG:
        case GUMBO_TAG_MATH:
        case GUMBO_TAG_SELECT:
            return true;
        default:
            return false;
    }
}

// Elements that begin and end a block of their own.
bool IsBlock(GumboTag tag) {
    // Headings, lists and list items are missing here because Element handles them before it asks.
    // Table cells are left out on purpose too: the cells of a row share one block, separated by a
    // space.
    switch (tag) {
        case GUMBO_TAG_P:
        case GUMBO_TAG_DIV:
        case GUMBO_TAG_SECTION:
        case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_HEADER:
        case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_MAIN:
        case GUMBO_TAG_NAV:
        case GUMBO_TAG_ASIDE:
        case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_PRE:
        case GUMBO_TAG_ADDRESS:
        case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_DL:
        case GUMBO_TAG_DT:
        case GUMBO_TAG_DD:
        case GUMBO_TAG_HR:
        case GUMBO_TAG_FORM:
        case GUMBO_TAG_FIELDSET:
        case GUMBO_TAG_BODY:
            return true;
        default:
            return false;
    }
}

class Reader {
  public:
    HtmlDocument Read(const GumboNode* root) {
        Visit(root);
        Flush();
        return std::move(_doc);
    }

  private:
    // One open ul or ol. Each keeps its own counter, so a nested list does not disturb the
    // numbering of the list around it.
    struct List {
        bool ordered;
        int next;
    };

    void Visit(const GumboNode* node) {
        switch (node->type) {
            case GUMBO_NODE_DOCUMENT:
                Children(node->v.document.children);
                return;
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                Append(node->v.text.text);
                return;
            case GUMBO_NODE_ELEMENT:
                Element(node);
                return;
            default:
                // Comments and other node kinds give no text.
                return;
        }
    }

    void Children(const GumboVector& children) {
        for (unsigned i = 0; i < children.length; ++i) {
            Visit(static_cast<const GumboNode*>(children.data[i]));
        }
    }

    void Element(const GumboNode* node) {
        const GumboElement& element = node->v.element;
        const GumboTag tag = element.tag;
        if (tag == GUMBO_TAG_TITLE) {
            // The first title with text wins; later ones are ignored.
            if (_doc.title.empty()) {
                _doc.title = Collapsed(element.children);
            }
            return;
        }
        if (tag == GUMBO_TAG_HEAD) {
            for (unsigned i = 0; i < element.children.length; ++i) {
                const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
                if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_TITLE) {
                    Element(child);
                }
            }
            return;
        }
        if (IsSilent(tag)) {
            return;
        }
        if (tag == GUMBO_TAG_BR) {
            Break();
            return;
        }
        if (int level = HeadingLevel(tag); level > 0) {
            Flush();
            _kind = HtmlBlock::Kind::Heading;
            _level = level;
            Children(element.children);
            Flush();
            return;
        }
        if (tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL) {
            // Stores the text of an enclosing item before its nested items, which keeps the blocks
            // in page order.
            Flush();
            int start = 1;
            if (const GumboAttribute* a = gumbo_get_attribute(&element.attributes, "start")) {
                start = std::atoi(a->value);
            }
            _lists.push_back({tag == GUMBO_TAG_OL, start});
            Children(element.children);
            _lists.pop_back();
            Flush();
            return;
        }
        if (tag == GUMBO_TAG_LI) {
            Flush();
            _kind = HtmlBlock::Kind::ListItem;
            // The number of open lists is the depth: 1 in a top list, 2 in a list inside one of
            // its items.
            _level = static_cast<int>(_lists.size());
            if (!_lists.empty() && _lists.back().ordered) {
                // With start="3" the items begin "3. ", then "4. ", because the counter moves on
                // after each use.
                _text = std::to_string(_lists.back().next++) + ". ";
            } else {
                _text = "• ";
            }
            // Counted in bytes, not characters: the bullet takes three in UTF-8, so with its space
            // the marker is 4 long. Text no longer than the marker counts as empty, here and in
            // Flush.
            _marker = _text.size();
            ++_inItem;
            Children(element.children);
            --_inItem;
            Flush();
            return;
        }
        // Only the first link of a block is kept; Flush clears it for the next block.
        if (tag == GUMBO_TAG_A && _href.empty()) {
            if (const GumboAttribute* a = gumbo_get_attribute(&element.attributes, "href")) {
                _href = a->value;
            }
        }
        if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) {
            // Asks for a space between this cell and the one before it, so "<td>a</td><td>b</td>"
            // reads "a b" and not "ab". The first cell of a row gets none.
            _space = _text.size() > _marker;
        }
        if (IsBlock(tag)) {
            // Inside a list item a paragraph only starts a new line, so the
            // item stays one block with its marker.
            if (_inItem > 0) {
                Break();
            } else {
                Flush();
            }
            if (tag == GUMBO_TAG_PRE) {
                // A counter rather than a flag, so leaving an inner pre does not end the outer
                // one.
                ++_pre;
            }
            Children(element.children);
            if (tag == GUMBO_TAG_PRE) {
                --_pre;
            }
            if (_inItem > 0) {
                Break();
            } else {
                Flush();
            }
            return;
        }
        Children(element.children);
    }

    void Append(std::string_view text) {
        // Preformatted text keeps its spaces and line breaks; only carriage returns are dropped.
        if (_pre > 0) {
            for (char c : text) {
                if (c != '\r') {
                    _text += c;
                }
            }
            _space = false;
            return;
        }
        for (char c : text) {
            if (IsHtmlSpace(c)) {
                // A run of whitespace is only remembered, and written as one space when a visible
                // character follows. "a \n b" becomes "a b", and nothing is written at the start
                // of a block or after a line break.
                _space = _text.size() > _marker && _text.back() != '\n';
                continue;
            }
            if (_space) {
                _text += ' ';
                _space = false;
            }
            _text += c;
        }
    }

    void Break() {
        // No break is added to an empty block or after another one, so two br in a row give a
        // single "\n".
        if (_text.size() > _marker && _text.back() != '\n') {
            _text += '\n';
        }
        _space = false;
    }

    void Flush() {
        // Trims the end but stops at the marker, whose own trailing space must stay.
        while (_text.size() > _marker && (_text.back() == ' ' || _text.back() == '\n')) {
            _text.pop_back();
        }
        // A block with nothing beyond its marker is dropped, together with its link.
        if (_text.size() > _marker) {
            _doc.blocks.push_back(HtmlBlock{_kind, _level, std::move(_text), std::move(_href)});
        }
        // The strings may have been moved from, so they are cleared explicitly before reuse.
        _text.clear();
        _href.clear();
        _kind = HtmlBlock::Kind::Paragraph;
        _level = 0;
        _marker = 0;
        _space = false;
    }

    // Builds its result apart from _text, so reading a title leaves the pending block alone. " My
    // \n page " gives "My page".
    static std::string Collapsed(const GumboVector& children) {
        std::string out;
        bool space = false;
        for (unsigned i = 0; i < children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(children.data[i]);
            if (child->type != GUMBO_NODE_TEXT && child->type != GUMBO_NODE_WHITESPACE) {
                continue;
            }
            for (const char* c = child->v.text.text; *c != '\0'; ++c) {
                if (IsHtmlSpace(*c)) {
                    space = !out.empty();
                    continue;
                }
                if (space) {
                    out += ' ';
                    space = false;
                }
                out += *c;
            }
        }
        return out;
    }

    HtmlDocument _doc;
    std::string _text;
    std::string _href;
    HtmlBlock::Kind _kind = HtmlBlock::Kind::Paragraph;
    int _level = 0;
    size_t _marker = 0;  // bytes of the list marker at the start of _text
    bool _space = false;
    int _inItem = 0;
    int _pre = 0;
    std::vector<List> _lists;
};

// Gumbo frees its tree through the allocator in the options, so these must be the ones used for
// parsing.
struct DestroyOutput {
    void operator()(GumboOutput* output) const {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
};

}  // namespace

HtmlDocument HtmlToText(std::string_view html) {
    std::unique_ptr<GumboOutput, DestroyOutput> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    if (!output) {
        return {};
    }
    // The document holds its own copies of the text, so the tree can be freed on return.
    return Reader().Read(output->document);
}

}  // namespace engine
