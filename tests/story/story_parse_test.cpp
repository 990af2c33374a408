// ParseStoryDocument on documents that show how each member is typed and
// which texts are refused. Whole-container behaviour is in story_test.cpp.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/log.h"
#include "story/story_container.h"

namespace oru {
namespace {

// Commas go between the ids and not at the ends: {"1","2"} gives "1,2". An empty list gives "",
// which Describe then leaves out.
std::string Join(const std::vector<std::string>& ids) {
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i) {
        text += (i ? "," : "") + ids[i];
    }
    return text;
}

// One line per record naming only the fields that differ from their
// defaults, so an expectation shows exactly what the document set.
std::string Describe(const StoryDocument& document) {
    std::string text;
    // Skips empty values, so a member set to "" and a missing one give the same text. The leading
    // space parts the fields: add("id", "s") appends " id=s".
    auto add = [&text](const char* name, const std::string& value) {
        if (!value.empty()) {
            text += std::string(" ") + name + "=" + value;
        }
    };
    // Zero is the default and is left out. That is why "eventState":-0.0 leaves no trace in the
    // expectations while "sound":-0 shows as sound=0: there the value is the non-empty text "0".
    auto addInt = [&add](const char* name, int value) {
        if (value != 0) {
            add(name, std::to_string(value));
        }
    };
    // Sections are printed before nodes, and the closing ";" comes even when a record has nothing
    // but defaults. An empty object thus still shows as "node;", so a record dropped or added by
    // the parser changes the result.
    for (const auto& s : document.sections) {
        text += "section";
        add("id", s.Id);
        addInt("scene", s.SceneType);
        addInt("category", s.Category);
        add("roots", Join(s.RootNodeIds));
        addInt("mode", s.SelectMode);
        text += ";";
    }
    for (const auto& n : document.nodes) {
        text += "node";
        addInt("type", n.type);
        add("section", n.sectionId);
        add("id", n.id);
        add("word", n.word);
        add("children", Join(n.children));
        addInt("mode", n.selectMode);
        addInt("state", n.eventState);
        add("action", n.action);
        addInt("motion", n.motion);
        addInt("bot", n.botMotion);
        addInt("score", n.score);
        add("sound", n.sound);
        text += ";";
    }
    return text;
}

// A document with one section "s" and the given nodes list.
std::string WithNodes(const std::string& nodes) {
    // The nodes text is pasted in unchecked, which lets the tests pass broken JSON on purpose.
    // WithNodes("[]") gives [[{"id":"s","rootNodes":"1"}],[]]: the root array holds the list of
    // sections, then the list of nodes.
    return R"([[{"id":"s","rootNodes":"1"}],)" + nodes + "]";
}
// What Describe prints for the section that WithNodes adds. It is a plain pointer, so a case that
// appends a literal has to wrap it in std::string first; two pointers cannot be added.
const char* const kSection = "section id=s roots=1;";

// The texts are std::string rather than const char*, so that a NUL byte within them does not cut
// them short.
struct Accepted {
    const char* name;
    std::string document;
    std::string expected;
};

TEST(StoryParseTest, ReadsMembersAsTyped) {
    // Several rows sit right on a limit. 18446744073709551615 is the largest unsigned 64-bit
    // integer and keeps its digits in a string member, while 99999999999999999999 does not fit,
    // becomes a double and prints as 1e+20. For a repeated key the type of the last value decides:
    // "type":"x","type":3 reads as 3. A root of one list is read for both kinds, so its single
    // record comes out as a section and as a node with the same id.
    const std::vector<Accepted> cases = {
        {"every member",
         R"([[{"id":"7","sceneType":2,"category":4,"rootNodes":"1,2","selectMode":1}],
             [{"sectionId":"7","type":1,"id":"1","word":"早上好","children":"2,3","selectMode":1,
               "eventState":11,"action":"jumpscene://com.quill.rezivuz/ClothesScene","motion":5,
               "botMotion":-1,"score":-3,"sound":"a.wav"}]])",
         "section id=7 scene=2 category=4 roots=1,2 mode=1;node type=1 section=7 id=1 word=早上好 "
         "children=2,3 mode=1 state=11 action=jumpscene://com.quill.rezivuz/ClothesScene "
         "motion=5 bot=-1 score=-3 sound=a.wav;"},
        {"missing and null members read as defaults",
         WithNodes(R"([{},{"type":null,"word":null,"score":null,"children":null}])"),
         std::string(kSection) + "node;node;"},
        {"null rootNodes is present but empty", R"([[{"id":"s","rootNodes":null}],[]])",
         "section id=s;"},
        {"int limits", WithNodes(R"([{"score":-2147483648,"motion":2147483647}])"),
         std::string(kSection) + "node motion=2147483647 score=-2147483648;"},
        {"whole floats are integers",
         WithNodes(R"([{"type":2.0,"score":-2147483648.0,"motion":1e2,"eventState":-0.0}])"),
         std::string(kSection) + "node type=2 motion=100 score=-2147483648;"},
        {"integers in string members keep their digits",
         WithNodes(R"([{"id":12,"sectionId":-7,"sound":-0,"word":18446744073709551615,
                        "action":-9223372036854775808}])"),
         std::string(kSection) +
             "node section=-7 id=12 word=18446744073709551615 action=-9223372036854775808 "
             "sound=0;"},
        {"floats in string members as the JSON library prints them",
         WithNodes(R"([{"id":1.5,"word":99999999999999999999,"children":1e-7,"action":2.0,
                        "sound":0.1}])"),
         std::string(kSection) + "node id=1.5 word=1e+20 children=1e-07 action=2.0 sound=0.1;"},
        {"unicode and emoji", WithNodes(R"([{"word":"你好呀，${user_name}😀🎉"}])"),
         std::string(kSection) + "node word=你好呀，${user_name}😀🎉;"},
        {"escapes", WithNodes(R"([{"word":"a\"b\\c\/d\u00e9\u4f60\ud83d\ude00"}])"),
         std::string(kSection) + "node word=a\"b\\c/dé你😀;"},
        {"escaped control characters", WithNodes(R"([{"word":"1\n2\t3"}])"),
         std::string(kSection) + "node word=1\n2\t3;"},
        {"escaped key", WithNodes(R"([{"w\u006frd":"x","\u0074ype":3}])"),
         std::string(kSection) + "node type=3 word=x;"},
        {"the last of two equal keys counts, even over a wrong type",
         WithNodes(R"([{"word":"a","word":"b","type":"x","type":3}])"),
         std::string(kSection) + "node type=3 word=b;"},
        {"unknown members of any shape are skipped",
         WithNodes(R"([{"extra":{"a":[1,2.5,-3e2,true,false,null,"s",{}]},"word":"w"}])"),
         std::string(kSection) + "node word=w;"},
        {"sections from the first list, nodes from the last",
         R"([[{"id":"a","rootNodes":"1"}],{"ignored":[{"type":"bad"}]},"x",[{"id":"9","type":2}]])",
         "section id=a roots=1;node type=2 id=9;"},
        {"a root of one list gives sections and nodes",
         R"([[{"id":"s","rootNodes":"1","type":1,"word":"w"}]])",
         "section id=s roots=1;node type=1 id=s word=w;"},
        {"byte order mark", "\xEF\xBB\xBF" + WithNodes("[]"), kSection},
        {"surrounding whitespace", " \r\n\t" + WithNodes("[]") + " \n", kSection},
        {"NUL padding ends the text", WithNodes("[]") + std::string("\0\0\0", 3), kSection},
        {"deep junk in an unknown member",
         WithNodes(R"([{"junk":)" + std::string(200, '[') + std::string(200, ']') + "}]"),
         std::string(kSection) + "node;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = ParseStoryDocument(c.document);
        // Has to be an ASSERT: the next line dereferences the optional, which is undefined when it
        // is empty. It ends the whole test, so the cases after a refused one are not run.
        ASSERT_TRUE(document.has_value());
        EXPECT_EQ(Describe(*document), c.expected);
    }
}

struct Refused {
    const char* name;
    std::string document;
};

TEST(StoryParseTest, RefusesWithALoggedError) {
    // Many rows are one step beyond a row accepted above: 2147483648 against 2147483647, a wrong
    // type after a good one against the reverse order, a lone surrogate against a pair. Syntax
    // errors in unknown members count as well, so [1 2] inside "junk" refuses the document. The
    // truncated case keeps 20 of 33 characters and breaks off inside the key rootNodes.
    const std::vector<Refused> cases = {
        {"bool for int", WithNodes(R"([{"type":true}])")},
        {"array for int", WithNodes(R"([{"score":[1]}])")},
        {"bool for string", WithNodes(R"([{"word":false}])")},
        {"array for string", WithNodes(R"([{"children":["1","2"]}])")},
        {"object for rootNodes", R"([[{"id":"s","rootNodes":{}}],[]])"},
        {"a wrong type after a good one of the same name",
         WithNodes(R"([{"word":"a","word":{}}])")},
        {"above int", WithNodes(R"([{"score":2147483648}])")},
        {"below int", WithNodes(R"([{"score":-2147483649}])")},
        {"above int64", WithNodes(R"([{"score":18446744073709551615}])")},
        {"exponent overflow", WithNodes(R"([{"score":111e1111111111111112}])")},
        {"double overflow in a string member", WithNodes(R"([{"word":1e400}])")},
        {"fraction", WithNodes(R"([{"score":2.5}])")},
        {"whole float above int", WithNodes(R"([{"motion":2147483648.0}])")},
        {"huge float", WithNodes(R"([{"motion":1e300}])")},
        {"negative huge float", WithNodes(R"([{"motion":-1e300}])")},
        {"leading zero", WithNodes(R"([{"score":01}])")},
        {"plus sign", WithNodes(R"([{"score":+1}])")},
        {"bare minus", WithNodes(R"([{"score":-}])")},
        {"lone high surrogate", WithNodes(R"([{"word":"\ud83d"}])")},
        {"lone low surrogate", WithNodes(R"([{"word":"\ude00"}])")},
        {"bad escape", WithNodes(R"([{"word":"\x"}])")},
        {"bad escape in a key", WithNodes(R"([{"w\qrd":"x"}])")},
        {"raw control character", WithNodes("[{\"word\":\"a\tb\"}]")},
        {"invalid UTF-8", WithNodes("[{\"word\":\"\xC3\x28\"}]")},
        {"NUL inside a string", WithNodes("[{\"word\":\"a" + std::string(1, '\0') + "b\"}]")},
        {"trailing garbage byte", WithNodes("[]") + "x"},
        {"trailing bracket", WithNodes("[]") + "]"},
        {"second root", WithNodes("[]") + " []"},
        {"truncated", WithNodes("[]").substr(0, 20)},
        {"trailing comma", R"([[{"id":"s","rootNodes":"1"},],[]])"},
        {"missing comma in skipped junk", WithNodes(R"([{"junk":[1 2]}])")},
        {"bad atom in skipped junk", WithNodes(R"([{"junk":{"a":[tru]}}])")},
        {"mangled null in skipped junk", WithNodes(R"([{"junk":nul}])")},
        {"bad number in a middle list", R"([[],[1.],[]])"},
        {"a node that is not an object", WithNodes("[[]]")},
        {"a middle list does not excuse the last", R"([[],[],[{"type":"1"}]])"},
        {"half a byte order mark", "\xEF\xBB" + WithNodes("[]")},
        {"byte order mark after whitespace", " \xEF\xBB\xBF" + WithNodes("[]")},
        {"empty text", ""},
        {"root of one list missing rootNodes", R"([[{"id":"s","type":1}]])"},
        // Walked values nest only as deep as the reader allows: deeper junk
        // is refused instead of exhausting the stack.
        {"very deep junk", "[[]," + std::string(100000, '[') + std::string(100000, ']') + ",[]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created inside the loop and before the parse, so each case has to log an error of its
        // own.
        engine::LogCapture log;
        EXPECT_FALSE(ParseStoryDocument(c.document).has_value());
        bool logged = false;
        for (const auto& line : log.Lines()) {
            // Both conditions must hold for one and the same line: an error that does not name
            // story.json, beside a milder line that does, would not count. The |= keeps an earlier
            // match when later lines do not fit.
            logged |= line.level == engine::LogLevel::Error &&
                      line.message.find("story.json") != std::string::npos;
        }
        EXPECT_TRUE(logged);
    }
}

// `levels` arrays one inside the other around a 0, or objects around it
// under the key "a".
std::string Nested(int levels, bool objects = false) {
    // Nested(2) gives [[0]] and Nested(2, true) gives {"a":{"a":0}}. The text is built with loops,
    // so the depth asked for costs no call stack here.
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += objects ? R"({"a":)" : "[";
    }
    text += "0";
    for (int i = 0; i < levels; ++i) {
        text += objects ? "}" : "]";
    }
    return text;
}

// The root array is the first level; no value may sit deeper than the 1023rd.
// One level more would take the JSON parser past its own limit, which debug
// builds enforce by stopping the process.
TEST(StoryParseTest, NestingStopsOneLevelShortOfTheParsersLimit) {
    struct Case {
        const char* name;
        std::string document;
        bool accepted;
    };
    // A list between the sections and the nodes is level 2, a node's member
    // level 4.
    const std::vector<Case> cases = {
        {"arrays to level 1023 in a middle list", "[[]," + Nested(1021) + ",[]]", true},
        {"arrays to level 1024 in a middle list", "[[]," + Nested(1022) + ",[]]", false},
        {"an array at level 1024 in a middle list", "[[]," + Nested(1023) + ",[]]", false},
        {"objects to level 1023 in a middle list", "[[]," + Nested(1021, true) + ",[]]", true},
        {"an object at level 1024 in a middle list", "[[]," + Nested(1023, true) + ",[]]", false},
        {"arrays to level 1023 in an unknown member",
         WithNodes(R"([{"junk":)" + Nested(1019) + "}]"), true},
        {"an array at level 1024 in an unknown member",
         WithNodes(R"([{"junk":)" + Nested(1021) + "}]"), false},
        {"an object at level 1024 in a section's member",
         R"([[{"id":"s","rootNodes":"1","junk":)" + Nested(1021, true) + "}],[]]", false},
        {"an array at level 1024 for a number", WithNodes(R"([{"score":)" + Nested(1021) + "}]"),
         false},
    };
    // The 0 in the middle is a value with a level of its own. In a middle list Nested(1021) puts
    // its arrays on levels 2 to 1022 and the 0 on 1023, the last one allowed; Nested(1022) moves
    // the 0 to 1024 and is refused. In an unknown member the arrays start at level 4, so
    // Nested(1019) just fits: 4 to 1022, then the 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::LogCapture log;
        EXPECT_EQ(ParseStoryDocument(c.document).has_value(), c.accepted);
        if (!c.accepted) {
            // Ties the refusal to the depth. A slip in the built text, such as a missing bracket,
            // would be refused too, and without this check the test could not tell the two apart.
            EXPECT_TRUE(log.Contains("nested too deeply"));
        }
    }
}

}  // namespace
}  // namespace oru
