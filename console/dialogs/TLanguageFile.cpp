/*
 * Parses the tab-separated translation file into a table of form, identifier and cells, and
 * answers lookups by language index. The order of the names under [languages] defines the index,
 * and the cells of a text line must follow that same order. Load has to succeed before lookups
 * return anything; a caller then picks an index with ChooseLanguage or IndexOf and passes it to
 * Text.
 */
#include "console/dialogs/TLanguageFile.h"

#include "console/model/base/ConsoleText.h"

#include <fstream>
#include <sstream>

namespace console {

namespace {

// Returns one cell more than there are tabs, so even a line without tabs has a cells[0]. Empty
// cells are kept, "ID\t\tx" giving three, because a cell's position decides its language.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    for (char c : line) {
        if (c == '\t') {
            cells.push_back(cell);
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells.push_back(cell);
    return cells;
}

// Undoes the cell escapes; false on an unknown escape.
bool Unescape(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash at the end of the cell has
        // none and fails. Decoding in one pass keeps an escaped backslash followed by "n" as those
        // two characters instead of a line feed.
        if (++i == in.size()) return false;
        switch (in[i]) {
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case '\\': out += '\\'; break;
        default: return false;
        }
    }
    return true;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference may be
// kept. Load does not compare a file's languages with it.
const std::vector<std::string>& ConsoleLanguages()
{
    static const std::vector<std::string> languages = {"English", "French",  "German",    "Spanish",
                                                       "Italian", "Danish",  "Finnish",   "Dutch",
                                                       "Norwegian", "Swedish", "Portuguese"};
    return languages;
}

// Folder "/opt/app" with "bin/Console.EXE" gives "/opt/app/Translations/Console.sib". Only '/'
// separates folders here, and an empty folder gives a relative path.
std::string LanguageFilePath(const std::string& programFolder, const std::string& programFileName)
{
    std::string name = programFileName;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // The length test comes first because size() - 4 would wrap round on a shorter name and make
    // substr throw.
    if (name.size() >= 4 && UpperCase(name.substr(name.size() - 4)) == ".EXE")
        name = name.substr(0, name.size() - 4) + ".sib";
    else
        name += ".sib";
    std::string folder = programFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + "Translations/" + name;
}

bool TLanguageFile::Load(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // Everything is gathered in locals and moved into the members only at the end, so a failed
    // load leaves the contents of an earlier one untouched.
    std::vector<std::string> languages;
    std::map<std::string, std::map<std::string, std::vector<std::string>>> texts;
    enum { kNone, kLanguages, kTexts } section = kNone;
    std::string form;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The file is opened in binary, so the carriage return of a CRLF line is removed here,
        // before the empty test, which also guarantees that line[0] and line.back() exist below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto fail = [&](const std::string& why) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        };
        if (line[0] == '[') {
            if (line.back() != ']') return fail("section line without closing ]");
            const std::string name = line.substr(1, line.size() - 2);
            if (name == "languages") {
                section = kLanguages;
            } else if (name == "texts") {
                section = kTexts;
                form.clear();
            } else if (name.rfind("form ", 0) == 0 && name.size() > 5) {
                section = kTexts;
                form = name.substr(5);
            } else {
                return fail("unknown section [" + name + "]");
            }
            continue;
        }
        if (section == kLanguages) {
            languages.push_back(Trim(line));
            continue;
        }
        if (section != kTexts) return fail("text outside a section");
        std::vector<std::string> cells = SplitTabs(line);
        const std::string identifier = Trim(cells[0]);
        if (identifier.empty()) return fail("line without an identifier");
        // With the identifier gone, cell 0 belongs to language 0.
        cells.erase(cells.begin());
        for (std::string& cell : cells) {
            std::string plain;
            if (!Unescape(cell, plain)) return fail("unknown escape in the text of " + identifier);
            cell = std::move(plain);
        }
        // A repeated identifier within a form replaces the earlier line, and a form section that
        // appears twice adds to the same map. The number of cells is not checked; Text copes with
        // short rows.
        texts[form][identifier] = std::move(cells);
    }
    languages_ = std::move(languages);
    texts_ = std::move(texts);
    return true;
}

namespace {

// The first match wins. Blanks round the wanted name are ignored, so "french " finds "French".
int IndexIn(const std::vector<std::string>& languages, const std::string& name)
{
    for (size_t i = 0; i < languages.size(); ++i)
        if (UpperCase(languages[i]) == UpperCase(Trim(name))) return int(i);
    return -1;
}

}  // namespace

// Also returns 0 for an empty list, so the result is not proof that such a language exists.
int ChooseLanguage(const std::vector<std::string>& languages, const std::string& defaultLanguage)
{
    int index = IndexIn(languages, defaultLanguage);
    if (index < 0) index = IndexIn(languages, "English");
    return index < 0 ? 0 : index;
}

int TLanguageFile::IndexOf(const std::string& name) const { return IndexIn(languages_, name); }

int TLanguageFile::ChooseLanguage(const std::string& defaultLanguage) const
{
    // The qualification is needed: inside the class the member of the same name hides the free
    // function.
    return console::ChooseLanguage(languages_, defaultLanguage);
}

// Returns an empty string for an unknown form, an unknown identifier, an index out of range or an
// empty cell alike, so the caller cannot tell these apart. Uses find, as operator[] would insert
// and is not available on a const map.
std::string TLanguageFile::Text(const std::string& form, const std::string& identifier, int index) const
{
    const auto f = texts_.find(form);
    if (f == texts_.end()) return {};
    const auto row = f->second.find(identifier);
    if (row == f->second.end() || index < 0 || size_t(index) >= row->second.size()) return {};
    return row->second[size_t(index)];
}

}  // namespace console
