// The compiled Windows resource file, read back record by record: which
// resources it holds, the icon group, the version block and the manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/unit/icons/png_files.h"

namespace {

using lb::test::read_bytes;
using lb::test::source_dir;

// Standard Windows resource type numbers: 3 is an icon image, 14 an icon group, 16 a version block
// and 24 a manifest.
constexpr std::uint16_t kIcon = 3;
constexpr std::uint16_t kGroupIcon = 14;
constexpr std::uint16_t kVersion = 16;
constexpr std::uint16_t kManifest = 24;
// Language id 0x0409, English (United States).
constexpr std::uint16_t kEnglishUs = 1033;

// Little-endian reads that fail the test instead of reading past the end.
struct Reader {
    // Held by reference, so a Reader must not outlive the vector it reads.
    const std::vector<std::uint8_t>& bytes;
    bool ok = true;

    std::uint16_t u16(std::size_t at) {
        // An out-of-range read returns 0 and clears ok. Later reads still run, but ok stays false,
        // so a caller can check it once after a run of reads.
        if (at + 2 > bytes.size()) return fail();
        return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
    }
    // The low word comes first, then the high word, each read with the same bounds check.
    std::uint32_t u32(std::size_t at) { return u16(at) | std::uint32_t{u16(at + 2)} << 16; }
    std::uint16_t fail() {
        ok = false;
        return 0;
    }
};

// Rounds up to a multiple of 4. For example, 13 gives 16 and 16 stays 16.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// A resource type or name: a number, or (rarely) a text.
struct ResourceId {
    std::uint16_t number = 0;
    std::string text;  // ASCII only; empty for a number
    // Compares both the number and the text, so a numeric id never equals a text id.
    bool operator==(const ResourceId&) const = default;
};

struct Resource {
    ResourceId type;
    ResourceId name;
    std::uint16_t language = 0;
    std::vector<std::uint8_t> data;
};

// One type or name field at `at`; moves `at` past it.
ResourceId read_id(Reader& r, std::size_t& at) {
    ResourceId id;
    // 0xFFFF marks a numeric id: the number follows in the next word, and the field is 4 bytes
    // long.
    if (r.u16(at) == 0xffff) {
        id.number = r.u16(at + 2);
        at += 4;
        return id;
    }
    // Otherwise the field is a zero-terminated UTF-16 string. Non-ASCII units become '?', and a
    // read failure ends the loop.
    while (r.ok) {
        const std::uint16_t c = r.u16(at);
        at += 2;
        if (c == 0) break;
        id.text.push_back(c < 0x80 ? char(c) : '?');
    }
    return id;
}

// The records of a .res file, after its leading empty record.
std::vector<Resource> parse_res(const std::vector<std::uint8_t>& bytes, std::string& error) {
    Reader r{bytes};
    std::vector<Resource> out;
    std::size_t at = 0;
    bool first = true;
    while (at < bytes.size()) {
        // Each record header starts with the data size and then the header size, both
        // little-endian double words.
        const std::uint32_t data_size = r.u32(at);
        const std::uint32_t header_size = r.u32(at + 4);
        std::size_t field = at + 8;
        Resource res;
        res.type = read_id(r, field);
        res.name = read_id(r, field);
        // The type and name fields have variable length, so the fixed fields after them start at
        // the next 4-byte boundary.
        field = align4(field);
        // DataVersion (4), MemoryFlags (2), LanguageId (2), Version (4), Characteristics (4).
        res.language = r.u16(field + 6);
        // The fixed fields must end exactly where the declared header size says, and the data must
        // fit in the file. Either mismatch, or a read past the end, rejects the whole file.
        if (!r.ok || field + 16 != at + header_size || at + header_size + data_size > bytes.size()) {
            error = "malformed record at offset " + std::to_string(at);
            return {};
        }
        const auto data = bytes.begin() + std::ptrdiff_t(at + header_size);
        res.data.assign(data, data + data_size);
        // The file starts with an empty record: no data and type and name of number 0. That record
        // is checked but not returned.
        if (first) {
            if (data_size != 0 || res.type != ResourceId{} || res.name != ResourceId{}) {
                error = "the file does not begin with the empty record";
                return {};
            }
            first = false;
        } else {
            out.push_back(std::move(res));
        }
        // The next record starts at a 4-byte boundary. For example, a record at 32 with a 32-byte
        // header and 10 bytes of data puts the next one at align4(74) = 76.
        at = align4(at + header_size + data_size);
    }
    return out;
}

class WindowsResources : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef LB_WINDOWS_RES
        // The skip marks every test of this fixture, and of VersionBlock, as skipped instead of
        // failed when no resource file was built.
        GTEST_SKIP() << "the resource compiler was not found at configure time; nothing was compiled";
#else
        auto bytes = read_bytes(LB_WINDOWS_RES);
        ASSERT_TRUE(bytes) << "the build made no resource file";
        std::string error;
        resources_ = parse_res(*bytes, error);
        ASSERT_TRUE(error.empty()) << error;
#endif
    }

    // Matches numeric ids only and returns the first match, or null when none matches.
    const Resource* find(std::uint16_t type, std::uint16_t name) const {
        for (const auto& r : resources_)
            if (r.type == ResourceId{type, {}} && r.name == ResourceId{name, {}}) return &r;
        return nullptr;
    }

    std::vector<Resource> resources_;
};

// Sorting both lists makes the comparison ignore record order, while duplicates and extra
// resources still fail. Text-named resources fail on their own and also show up as id 0 in
// `found`.
TEST_F(WindowsResources, HoldTheIconGroupItsImagesTheVersionAndTheManifestInEnglishUs) {
    using Key = std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>;  // type, number, language
    std::vector<Key> expected = {
        {kIcon, 1, kEnglishUs},      {kIcon, 2, kEnglishUs},    {kIcon, 3, kEnglishUs},
        {kIcon, 4, kEnglishUs},      {kIcon, 5, kEnglishUs},    {kIcon, 6, kEnglishUs},
        {kGroupIcon, 32512, kEnglishUs}, {kVersion, 1, kEnglishUs}, {kManifest, 1, kEnglishUs},
    };
    std::vector<Key> found;
    for (const auto& r : resources_) {
        EXPECT_TRUE(r.type.text.empty() && r.name.text.empty())
            << "a resource named by text: " << r.type.text << " " << r.name.text;
        found.emplace_back(r.type.number, r.name.number, r.language);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

TEST_F(WindowsResources, IconGroupListsTheSixPngImagesInOrder) {
    const Resource* group = find(kGroupIcon, 32512);
    ASSERT_TRUE(group);
    Reader r{group->data};
    EXPECT_EQ(r.u16(0), 0) << "reserved";
    EXPECT_EQ(r.u16(2), 1) << "type: icon";
    // The 6-byte group header is reserved 0, type 1 and the image count. The resource form of each
    // entry is 14 bytes, so the size must be 6 + 6 × 14 = 90.
    ASSERT_EQ(r.u16(4), 6) << "image count";
    ASSERT_EQ(group->data.size(), 6u + 6u * 14u);

    struct Entry {
        std::uint32_t side;
        std::uint16_t image_number;
    };
    const Entry entries[] = {{32, 1}, {16, 2}, {24, 3}, {48, 4}, {64, 5}, {256, 6}};
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        const Entry& e = entries[i];
        SCOPED_TRACE("entry " + std::to_string(i) + ", " + std::to_string(e.side) + " pixels");
        // Each entry holds width, height, colour count and reserved as single bytes, then planes
        // and bit count as words, the image's byte count as a double word, and at +12 the number
        // of its icon resource.
        const std::size_t at = 6 + i * 14;
        const auto png = read_bytes(source_dir() / "icons/group" / (std::to_string(e.side) + ".png"));
        ASSERT_TRUE(png);

        // 256 does not fit the entry's byte: the icon format writes it as 0.
        const std::uint8_t written_side = e.side >= 256 ? 0 : std::uint8_t(e.side);
        EXPECT_EQ(group->data[at], written_side) << "width";
        EXPECT_EQ(group->data[at + 1], written_side) << "height";
        EXPECT_EQ(group->data[at + 2], 0) << "colour count";
        EXPECT_EQ(group->data[at + 3], 0) << "reserved";
        EXPECT_EQ(r.u16(at + 4), 1) << "planes";
        EXPECT_EQ(r.u16(at + 6), 32) << "bits per pixel";
        // The byte count must equal the committed PNG's size, since the icon resource holds that
        // file itself.
        EXPECT_EQ(r.u32(at + 8), png->size()) << "byte count";
        EXPECT_EQ(r.u16(at + 12), e.image_number) << "image resource";

        // The image resource is the committed PNG itself, 8-bit RGBA at its size.
        const Resource* image = find(kIcon, e.image_number);
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->data == *png) << "image resource differs from icons/group/" << e.side << ".png";
        const auto header = lb::test::png_header(image->data);
        ASSERT_TRUE(header) << "image resource is not a PNG";
        EXPECT_EQ(header->width, e.side);
        EXPECT_EQ(header->height, e.side);
        EXPECT_EQ(header->bit_depth, 8);
        EXPECT_EQ(header->colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
    }
}

// One node of a version block: length, value, key and children.
struct VersionNode {
    std::string key;
    // Also decides how the value length is counted when parsing.
    std::uint16_t type = 0;  // 1: text value, 0: binary
    std::vector<std::uint8_t> value;
    std::vector<VersionNode> children;
};

// A node is its length word, value length word and type word, then a zero-terminated UTF-16 key
// padded to 4 bytes, then the value, padded again, then child nodes up to the node's end. Returns
// false with a message on any overrun.
bool parse_version_node(const std::vector<std::uint8_t>& bytes, std::size_t at, VersionNode& node,
                        std::size_t& end, std::string& error) {
    Reader r{bytes};
    const std::uint16_t length = r.u16(at);
    const std::uint16_t value_length = r.u16(at + 2);
    node.type = r.u16(at + 4);
    // The length covers the whole node including its children, so `end` bounds both the key and
    // the child loop.
    end = at + length;
    if (!r.ok || length < 6 || end > bytes.size()) {
        error = "node at " + std::to_string(at) + " runs past its parent";
        return false;
    }
    std::size_t p = at + 6;
    for (;;) {
        const std::uint16_t c = r.u16(p);
        p += 2;
        // A key that reaches the node's end, or the end of the buffer, before its zero is
        // rejected.
        if (!r.ok || p > end) {
            error = "unterminated key at " + std::to_string(at);
            return false;
        }
        if (c == 0) break;
        node.key.push_back(c < 0x80 ? char(c) : '?');
    }
    p = align4(p);
    // A text value's length counts UTF-16 units, a binary one's bytes.
    const std::size_t value_bytes = node.type == 1 ? std::size_t{value_length} * 2 : value_length;
    if (p + value_bytes > end) {
        error = "value of \"" + node.key + "\" runs past its node";
        return false;
    }
    node.value.assign(bytes.begin() + std::ptrdiff_t(p), bytes.begin() + std::ptrdiff_t(p + value_bytes));
    p = align4(p + value_bytes);
    // Each child is parsed recursively from p, and the next child starts at the aligned end of the
    // previous one.
    while (p < end) {
        VersionNode child;
        std::size_t child_end = 0;
        if (!parse_version_node(bytes, p, child, child_end, error)) return false;
        node.children.push_back(std::move(child));
        p = align4(child_end);
    }
    return true;
}

// A text value as ASCII, without its terminating zero.
std::string text_value(const VersionNode& node) {
    // Reads little-endian UTF-16 units until the first zero or the end of the value. Non-ASCII
    // units become '?'.
    std::string s;
    for (std::size_t i = 0; i + 1 < node.value.size(); i += 2) {
        const std::uint16_t c = std::uint16_t(node.value[i] | node.value[i + 1] << 8);
        if (c == 0) break;
        s.push_back(c < 0x80 ? char(c) : '?');
    }
    return s;
}

class VersionBlock : public WindowsResources {
protected:
    // Returns early when the base skipped or failed, so that an empty resource list does not cause
    // a second, misleading failure here.
    void SetUp() override {
        WindowsResources::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const Resource* version = find(kVersion, 1);
        ASSERT_TRUE(version);
        std::size_t end = 0;
        std::string error;
        ASSERT_TRUE(parse_version_node(version->data, 0, root_, end, error)) << error;
        ASSERT_EQ(root_.key, "VS_VERSION_INFO");
    }
    VersionNode root_;
};

TEST_F(VersionBlock, FixedPartSays010) {
    // The fixed file info is 13 little-endian double words, starting with the signature
    // 0xFEEF04BD.
    ASSERT_EQ(root_.value.size(), 52u) << "the fixed part is 13 double words";
    Reader r{root_.value};
    struct Field {
        const char* name;
        std::size_t offset;
        std::uint32_t expected;
    };
    const Field fields[] = {
        {"signature", 0, 0xFEEF04BD},
        {"structure version", 4, 0x00010000},
        {"file version 0.1", 8, 0x00000001},
        {"file version .0.0", 12, 0x00000000},
        {"product version 0.1", 16, 0x00000001},
        {"product version .0.0", 20, 0x00000000},
        {"flags mask", 24, 0x3F},
        {"flags", 28, 0},
        {"operating system", 32, 0x40004},
        {"file type", 36, 1},
        {"subtype", 40, 0},
        {"date, high", 44, 0},
        {"date, low", 48, 0},
    };
    for (const Field& f : fields) EXPECT_EQ(r.u32(f.offset), f.expected) << f.name;
}

TEST_F(VersionBlock, StringTableAndTranslation) {
    // StringFileInfo must come first and VarFileInfo second.
    ASSERT_EQ(root_.children.size(), 2u);
    const VersionNode& strings = root_.children[0];
    const VersionNode& vars = root_.children[1];
    ASSERT_EQ(strings.key, "StringFileInfo");
    ASSERT_EQ(vars.key, "VarFileInfo");

    ASSERT_EQ(strings.children.size(), 1u) << "one string table";
    const VersionNode& table = strings.children[0];
    // The table key is the language in four hex digits followed by the code page, here 0000 and
    // 04b0 (UTF-16).
    EXPECT_EQ(table.key, "000004b0");
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& s : table.children) {
        EXPECT_EQ(s.type, 1) << s.key << " is not text";
        found.emplace_back(s.key, text_value(s));
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"CompanyName", "lumetta"},       {"FileDescription", "LumettaBrevox"}, {"FileVersion", "0.1.0"},
        {"ProductName", "LumettaBrevox"}, {"ProductVersion", "0.1.0"},
    };
    // Compares key and value pairs in order, so both a reordered string and an extra string fail.
    EXPECT_EQ(found, expected);

    ASSERT_EQ(vars.children.size(), 1u);
    const VersionNode& translation = vars.children[0];
    EXPECT_EQ(translation.key, "Translation");
    // Language 0x0000, code page 0x04B0, each a little-endian word.
    EXPECT_EQ(translation.value, (std::vector<std::uint8_t>{0x00, 0x00, 0xB0, 0x04}));
}

// Element names and attributes of a small XML text, in document order.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
};

std::vector<Element> xml_elements(const std::string& xml) {
    // Matches opening and self-closing tags with double-quoted attributes. Closing tags and
    // "<?xml" do not match because a letter must follow '<', so only real elements are listed.
    static const std::regex tag(R"(<([A-Za-z][\w.:-]*)((?:\s+[\w.:-]+\s*=\s*"[^"]*")*)\s*/?>)");
    static const std::regex attribute(R"(([\w.:-]+)\s*=\s*"([^"]*)\")");
    std::vector<Element> out;
    for (std::sregex_iterator it(xml.begin(), xml.end(), tag), end; it != end; ++it) {
        Element e{(*it)[1].str(), {}};
        const std::string attrs = (*it)[2].str();
        // A repeated attribute keeps its last value.
        for (std::sregex_iterator a(attrs.begin(), attrs.end(), attribute); a != end; ++a)
            e.attributes[(*a)[1].str()] = (*a)[2].str();
        out.push_back(std::move(e));
    }
    return out;
}

TEST_F(WindowsResources, ManifestAsksForCommonControls6AndNothingElse) {
    const Resource* manifest = find(kManifest, 1);
    ASSERT_TRUE(manifest);
    const std::string xml(manifest->data.begin(), manifest->data.end());
    const auto elements = xml_elements(xml);

    std::vector<std::string> names;
    for (const auto& e : elements) names.push_back(e.name);
    // The element names must be exactly these four in document order, so any added element, such
    // as a further dependency or a settings block, fails.
    EXPECT_EQ(names, (std::vector<std::string>{"assembly", "dependency", "dependentAssembly", "assemblyIdentity"}));

    const auto identity = std::find_if(elements.begin(), elements.end(),
                                       [](const Element& e) { return e.name == "assemblyIdentity"; });
    ASSERT_NE(identity, elements.end());
    const std::map<std::string, std::string> expected = {
        {"type", "win32"},
        {"name", "Microsoft.Windows.Common-Controls"},
        {"version", "6.0.0.0"},
        {"processorArchitecture", "*"},
        {"publicKeyToken", "6595b64144ccf1df"},
        {"language", "*"},
    };
    // Compares the whole attribute map, so a missing, extra or changed attribute fails.
    EXPECT_EQ(identity->attributes, expected);
}

}  // namespace
