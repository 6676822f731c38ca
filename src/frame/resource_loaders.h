// The frame's resource libraries and its language: the language resource library (the texts and
// page templates in the user's language) and the frame resource library IfLexicon.dll (the
// frame's own templates, strings, icons and bitmaps), each loaded once and kept by a process-wide
// handle. A library that cannot be loaded is fatal: the reason is shown, the result 1603 is
// written to the frame log and the process ends with exit code 1, so callers never see a null
// handle.
#pragma once

#include <cstdint>
#include <string>

#include "platform/library.h"
#include "platform/ui/dialog.h"

// Where a language id comes from: the frame's configured language, or the user-interface
// language (any other value means 1033).
inline constexpr int kLanguageConfigured = 0;
inline constexpr int kLanguageUserInterface = 1;

// The two-letter code (EN, DE, ES, FR, IT, JP, KO, ZH) of the language id from the source.
void GetLanguageCode(std::wstring& code, int source);
// The text value "Language" (at most four characters) of HKLM\SOFTWARE\CALVORY\Harbor Keep mapped
// ignoring case to its id; without one, the user's default locale's language (0 when it cannot be
// read).
std::uint16_t GetConfiguredLanguageId();
// The user's interface language; the user's default language when that is 0.
std::uint16_t GetUILanguageId();
// Whether the language from the source (0 the user's default locale, 1 the interface language,
// other 1033) is one the product ships.
bool IsSupportedLanguage(int source);

// Forgets the language library's handle (without freeing it) and sets the name to load: the name
// given, or Lexicon_<code>.dll for an empty one.
void SetLanguageResourceName(const std::wstring& name);
// The language library, loaded when needed (an empty name: the one set, else Lexicon_<code>.dll):
// by its name, else from the Bin folder of the program's folder. A name in the root of a drive
// ("\lexicon.dll") is only looked for in that Bin folder.
plat::HMODULE LoadLanguageResources(const std::wstring& name = {});
// A string of the language library; its length (0 when missing).
int LoadResourceString(std::uint32_t id, std::wstring& text);
// A dialog template of the language library; null when missing.
const plat::ui::DialogTemplate* LoadDialogTemplate(std::uint32_t id);
void FreeDialogTemplate(const plat::ui::DialogTemplate* tmpl);
// Unloads the language library when it was loaded here and forgets its handle.
void FreeLanguageResources();

// The same for the frame library: every caller passes no name (IfLexicon.dll); "Lexicon.dll" is
// taken for IfLexicon.dll too.
plat::HMODULE LoadFrameResources(const std::wstring& name = {});
int LoadFrameString(std::uint32_t id, std::wstring& text);
const plat::ui::DialogTemplate* LoadFrameDialogTemplate(std::uint32_t id);
void FreeFrameDialogTemplate(const plat::ui::DialogTemplate* tmpl);
void FreeFrameResources();
