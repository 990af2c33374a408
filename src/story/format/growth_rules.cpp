/*
 * Turns the growth tables and an SQL seed into plain values. ReadGrowthTables loads three text
 * tables through ReadTable, which picks the file and hands its text to ParseGrowthTable. A seed
 * goes through SqlTokens, which ReadMemoryRows drives to gather the wanted columns of the rows
 * inserted into Memory; ParseMemoryCards and ParseMemoryTexts then check the token kinds, convert
 * them and sort by id. A malformed number in a table becomes 0, while an insert whose shape does
 * not fit ends in an error.
 */
#include "story/format/growth_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace oru {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole piece must be one number: from_chars may stop early, so "12a" gives 0, as do an empty
// piece and a value that overflows 32 bits. from_chars takes no leading plus, so it is stripped
// here, and "+-5" is turned down before the rest could be read as -5.
int ParseInt32(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        if (piece.empty() || piece.front() == '-') {
            return 0;
        }
    }
    int32_t value = 0;
    const char* end = piece.data() + piece.size();
    auto [ptr, ec] = std::from_chars(piece.data(), end, value, 10);
    return ec != std::errc() || ptr != end ? 0 : value;
}

engine::ErrorOr<std::string> ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return engine::Error{path.string() + ": cannot open"};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

engine::ErrorOr<std::vector<int>> ReadTable(const std::string& dir, const std::string& name) {
    std::filesystem::path base = std::filesystem::path(dir) / name;
    std::filesystem::path withExtension = base;
    withExtension += ".txt";
    std::error_code ec;
    // The name with ".txt" wins when both exist. The error code overload of exists keeps a failed
    // lookup from throwing; the bare name is tried then, and ReadText reports it if it cannot be
    // opened.
    auto text = TRY(ReadText(std::filesystem::exists(withExtension, ec) ? withExtension : base));
    // A NUL byte marks a binary file. Without this check its pieces would quietly turn into zeros.
    if (text.find('\0') != std::string::npos) {
        return engine::Error{(std::filesystem::path(dir) / name).string() + ": not text"};
    }
    return ParseGrowthTable(text);
}

// A small reader of the SQL the seed is written in: words, numbers,
// quoted strings ('' inside for a quote), punctuation; "--" comments.
class SqlTokens {
  public:
    // Holds a view, so the SQL text must outlive the reader; the tokens own copies of their text.
    explicit SqlTokens(std::string_view sql) : _sql(sql) {}

    struct Token {
        enum Kind { End, Word, Number, String, Punct } kind = End;
        std::string text;
    };

    // Skips blanks and comments, then cuts one token at _at and leaves _at just behind it. At the
    // end of the text it returns End, and does so again on further calls.
    engine::ErrorOr<Token> Next() {
        while (_at < _sql.size()) {
            if (IsSpace(_sql[_at])) {
                ++_at;
            } else if (_sql.substr(_at, 2) == "--") {
                size_t feed = _sql.find('\n', _at);
                _at = feed == std::string_view::npos ? _sql.size() : feed + 1;
            } else {
                break;
            }
        }
        if (_at >= _sql.size()) {
            return Token{};
        }
        const char c = _sql[_at];
        if (c == '\'') {
            std::string text;
            // Starts behind the opening quote. A doubled quote adds one quote and steps over both
            // characters, so 'it''s' reads as it's; a single quote closes the string and is
            // stepped over before returning.
            for (++_at;; ++_at) {
                if (_at >= _sql.size()) {
                    return engine::Error{"the seed ends inside a quoted string"};
                }
                if (_sql[_at] == '\'') {
                    if (_at + 1 < _sql.size() && _sql[_at + 1] == '\'') {
                        text += '\'';
                        ++_at;
                        continue;
                    }
                    ++_at;
                    return Token{Token::String, std::move(text)};
                }
                text += _sql[_at];
            }
        }
        auto isWord = [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
        };
        // A minus sign can open a token but not sit inside one: "-12" is a single Number, while
        // "12-3" splits into 12 and -3. A token mixing digits and letters, such as "12a", is a
        // Word.
        if (isWord(c) || c == '-') {
            size_t start = _at++;
            while (_at < _sql.size() && isWord(_sql[_at])) {
                ++_at;
            }
            std::string text(_sql.substr(start, _at - start));
            const bool number = std::all_of(text.begin() + (c == '-' ? 1 : 0), text.end(),
                                            [](char ch) { return ch >= '0' && ch <= '9'; });
            return Token{number ? Token::Number : Token::Word, std::move(text)};
        }
        ++_at;
        return Token{Token::Punct, std::string(1, c)};
    }

  private:
    std::string_view _sql;
    size_t _at = 0;
};

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

int GrowthTables::MemoryThreshold(int fill) const {
    // Widened before subtracting, so the smallest int cannot overflow. Fill 1 reads entry 0; fill
    // 0 and negative fills give 0 like those past the end.
    const int64_t index = static_cast<int64_t>(fill) - 1;
    if (index < 0 || static_cast<uint64_t>(index) >= memoryFullValue.size()) {
        return 0;
    }
    return memoryFullValue[static_cast<size_t>(index)];
}

int GrowthTables::LevelMaxFullTimes(int level) const {
    if (level < 0) {
        // A level below zero gets a fill count that is out of reach in practice, unlike the 0 that
        // stands for the end of the table.
        return INT32_MAX;
    }
    if (static_cast<size_t>(level) >= levelFullTimes.size()) {
        return 0;
    }
    return levelFullTimes[static_cast<size_t>(level)];
}

bool GrowthTables::RewardsChip(int fillCount) const {
    return std::find(memoryFragment.begin(), memoryFragment.end(), fillCount) !=
           memoryFragment.end();
}

std::vector<int> ParseGrowthTable(std::string_view text) {
    // The UTF-8 byte order mark would otherwise stick to the first number and make it count 0.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) {
        text.remove_prefix(kBom.size());
    }
    std::vector<int> values;
    while (true) {
        const size_t feed = text.find('\n');
        // When no line feed is left, feed is npos and substr takes the rest. The piece is added
        // before the loop ends, so "10\n20\n" gives 10, 20, 0 and an empty text gives a single 0;
        // entries keep their line positions.
        values.push_back(ParseInt32(Trim(text.substr(0, feed))));
        if (feed == std::string_view::npos) {
            break;
        }
        text.remove_prefix(feed + 1);
    }
    return values;
}

engine::ErrorOr<GrowthTables> ReadGrowthTables(const std::string& dir) {
    GrowthTables tables;
    tables.memoryFullValue = TRY(ReadTable(dir, "memory_config"));
    tables.levelFullTimes = TRY(ReadTable(dir, "level_config"));
    tables.memoryFragment = TRY(ReadTable(dir, "memory_fragment_config"));
    return tables;
}

namespace {

// The values of `wanted` columns in every row the seed inserts into
// "Memory", in seed order; an error when an insert lacks one of them.
engine::ErrorOr<std::vector<std::vector<SqlTokens::Token>>> ReadMemoryRows(
    std::string_view sql, const std::vector<std::string>& wanted) {
    using Token = SqlTokens::Token;
    SqlTokens tokens(sql);
    std::vector<std::vector<Token>> rows;
    // Looks for INSERT INTO Memory (columns) VALUES (row), (row)...;
    std::vector<std::string> window;
    while (true) {
        Token token = TRY(tokens.Next());
        if (token.kind == Token::End) {
            break;
        }
        // The window holds the last three tokens, with words in upper case so that the keywords
        // and the table name match in any case. Inserts into other tables slide through it
        // unmatched.
        window.push_back(token.kind == Token::Word ? Upper(token.text) : token.text);
        if (window.size() > 3) {
            window.erase(window.begin());
        }
        if (window != std::vector<std::string>{"INSERT", "INTO", "MEMORY"}) {
            continue;
        }
        window.clear();
        if (TRY(tokens.Next()).text != "(") {
            return engine::Error{"an insert into Memory names no columns"};
        }
        std::vector<std::string> columns;
        for (Token column = TRY(tokens.Next()); column.text != ")"; column = TRY(tokens.Next())) {
            if (column.kind == Token::End) {
                return engine::Error{"the seed ends inside a column list"};
            }
            if (column.text != ",") {
                columns.push_back(column.text);
            }
        }
        // Positions of the wanted columns within this insert's own list, since inserts may order
        // them differently. With columns (_id, _textContent, _amountChips), wanting _id and
        // _amountChips picks 0 and 2.
        std::vector<size_t> picked;
        for (const auto& name : wanted) {
            const size_t at = static_cast<size_t>(std::find(columns.begin(), columns.end(), name) -
                                                  columns.begin());
            if (at == columns.size()) {
                return engine::Error{"an insert into Memory without " + name};
            }
            picked.push_back(at);
        }
        if (Upper(TRY(tokens.Next()).text) != "VALUES") {
            return engine::Error{"an insert into Memory without VALUES"};
        }
        while (true) {
            if (TRY(tokens.Next()).text != "(") {
                return engine::Error{"a row of Memory does not open with ("};
            }
            std::vector<Token> values;
            // The kind is checked as well as the text, because a quoted ')' is a value and must
            // not close the row.
            for (Token value = TRY(tokens.Next()); value.text != ")" || value.kind == Token::String;
                 value = TRY(tokens.Next())) {
                if (value.kind == Token::End) {
                    return engine::Error{"the seed ends inside a row of Memory"};
                }
                // Dropping punctuation removes the commas between values. A fraction such as 1.5
                // arrives as two numbers around a dropped point, so the row then fails the count
                // check below.
                if (value.kind != Token::Punct) {
                    values.push_back(std::move(value));
                }
            }
            if (values.size() != columns.size()) {
                return engine::Error{"a row of Memory does not match its columns"};
            }
            std::vector<Token> row;
            // Moving out of values relies on the wanted names being distinct; a name listed twice
            // would find its value already moved away.
            for (size_t at : picked) {
                row.push_back(std::move(values[at]));
            }
            rows.push_back(std::move(row));
            // A comma leads to another row. Any other token, such as the closing semicolon, is
            // consumed and ends this insert, and the outer loop looks for the next one.
            Token after = TRY(tokens.Next());
            if (after.text != ",") {
                break;
            }
        }
    }
    return rows;
}

}  // namespace

engine::ErrorOr<std::vector<MemoryCard>> ParseMemoryCards(std::string_view sql) {
    using Token = SqlTokens::Token;
    std::vector<MemoryCard> cards;
    for (const auto& row : TRY(ReadMemoryRows(sql, {"_id", "_amountChips"}))) {
        if (row[0].kind != Token::Number || row[1].kind != Token::Number) {
            return engine::Error{"a row of Memory does not match its columns"};
        }
        cards.push_back({std::stoll(row[0].text), std::stoi(row[1].text)});
    }
    // Stable, so rows that share an id stay in seed order.
    std::stable_sort(cards.begin(), cards.end(),
                     [](const MemoryCard& a, const MemoryCard& b) { return a.id < b.id; });
    return cards;
}

engine::ErrorOr<std::vector<MemoryText>> ParseMemoryTexts(std::string_view sql) {
    using Token = SqlTokens::Token;
    std::vector<MemoryText> texts;
    for (auto& row : TRY(ReadMemoryRows(sql, {"_id", "_textContent"}))) {
        if (row[0].kind != Token::Number) {
            return engine::Error{"a row of Memory has no numeric _id"};
        }
        // NULL counts only as a bare word; the quoted string 'NULL' has kind String and stays a
        // text of four letters.
        const bool isNull = row[1].kind == Token::Word && Upper(row[1].text) == "NULL";
        if (row[1].kind != Token::String && !isNull) {
            return engine::Error{"the _textContent of memory " + row[0].text +
                                 " is neither text nor NULL"};
        }
        texts.push_back({std::stoll(row[0].text), isNull ? std::string() : std::move(row[1].text)});
    }
    std::stable_sort(texts.begin(), texts.end(),
                     [](const MemoryText& a, const MemoryText& b) { return a.id < b.id; });
    return texts;
}

}  // namespace oru
