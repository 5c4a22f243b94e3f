// TLanguageFile: the console's translations, read from the language file
// beside the program ("Translations/" + the program's file name with ".sib"
// in place of ".exe", or appended when the name has no ".exe").
//
// File format (UTF-8 text, one entry per line; "#" starts a comment line):
//   [languages]            then one language name per line, in order
//   [texts]                the table of interface texts
//   [form TLoginForm]      the texts of one form
// and below [texts] or a [form ...] line, an identifier followed by one cell
// per language, all separated by tabs. In a cell "\t", "\r", "\n" and "\\"
// stand for a tab, a carriage return, a line feed and a backslash; blanks at
// either end belong to the text. A missing or empty cell means English.
// Main thread only.
#pragma once

#include "console/model/base/TStringConstants.h"

#include <map>
#include <string>
#include <vector>

namespace console {

// The eleven languages, English first (the fallback).
const std::vector<std::string>& ConsoleLanguages();

// The start-up choice in a list of languages: the named language (letters
// compared without regard to case), else English, else the first.
int ChooseLanguage(const std::vector<std::string>& languages, const std::string& defaultLanguage);

// The language file's path for a program file name in a program folder.
std::string LanguageFilePath(const std::string& programFolder, const std::string& programFileName);

class TLanguageFile {
public:
    // Reads the file; false with `error` set (line and reason) when it cannot
    // be read or does not parse; nothing is kept then.
    bool Load(const std::string& path, std::string& error);

    const std::vector<std::string>& Languages() const { return languages_; }
    // Index (0 = first) of a language name, letters compared without regard
    // to case; -1 when absent.
    int IndexOf(const std::string& name) const;
    // The start-up choice: the named language, else English, else the first.
    int ChooseLanguage(const std::string& defaultLanguage) const;

    // The text of an identifier in language `index` of the table (form ""),
    // or of a form; empty when there is none.
    std::string Text(const std::string& form, const std::string& identifier, int index) const;

private:
    std::vector<std::string> languages_;
    // form ("" for the texts table) -> identifier -> cells
    std::map<std::string, std::map<std::string, std::vector<std::string>>> texts_;
};

// A translator of the texts table in one language of a language file.
class TLanguageTranslator final : public ITextTranslator {
public:
    TLanguageTranslator(const TLanguageFile& file, int language) : file_(file), language_(language) {}
    std::string Text(std::string_view identifier) const override
    {
        return file_.Text("", std::string(identifier), language_);
    }

private:
    const TLanguageFile& file_;
    int language_;
};

}  // namespace console
