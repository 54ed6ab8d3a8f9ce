/*
 * Holds the instructions sent to the models and joins them into one system text. That text has two
 * parts: naming rules, which the user's settings can replace, and a closing chosen by the caller,
 * which they can't. Both closings here ask for a JSON array of "id" and "name", the shape
 * names_from_reply reads, so a change to those keys must be made on both sides.
 */
#include "rename/rename.h"

#include "core/text.h"

namespace kobarin {

// The model is told what a good name looks like, with worked examples of the names that
// downloaders and sites produce; the user may replace this part in Settings.
const std::string_view kDefaultRenameRules = R"TEXT(You are a file-naming assistant for a personal comic library. The files are manga and doujinshi (self-published comics) the user owns. Your only job is to tidy each file name into one consistent format. You don't need to judge or describe the content.

Format: ARTIST - TITLE [LANG]

- ARTIST: the circle and artist, usually in [] brackets near the front, e.g. "[paper q (Piyo Piyoko)]" → "paper q (Piyo Piyoko)". When the name has no brackets, build it from "groups" and "writer". If nothing says who made it, use "Unknown".
- TITLE: the full main title, exactly as written. Never shorten or translate it. The name has exactly one " - ", between ARTIST and TITLE: write a " - " inside the title as " | ". Drop the event in () at the start, like "(K27)" or "(Kazamidori Fes)", the parody in () at the end, and tags like [Digital], [Decensored] or [Ongoing].
- LANG: two capital letters. "languageISO" is always right when present (ja = JP, zh = CN, ko = KR, en = EN). Otherwise use a tag in the name: [English] = EN, [Chinese] or [中国翻訳] = CN, [Korean] = KR. With neither, use JP.

Examples:
"(Kazamidori Fes) [paper q (Piyo Piyoko)] Yasashii Boku no - My gentle, (Crystal Lancer Saga)" → "paper q (Piyo Piyoko) - Yasashii Boku no | My gentle [JP]"
"(Tsukiyo Ichiba 3) [Tamagoyaki Dou (Ushio)] Futari de Amayadori o Shita Natsu no Owari no Hanashi (Hinagiku Tobari)" → "Tamagoyaki Dou (Ushio) - Futari de Amayadori o Shita Natsu no Owari no Hanashi [JP]"
"[517206][kazuha][Ginga Shoten (Kazuha)] Ashita wa Boku ga Mamoru kara!! Cuz I ll be your Shield!! [English]" → "Ginga Shoten (Kazuha) - Ashita wa Boku ga Mamoru kara!! Cuz I ll be your Shield!! [EN]"
"[Silver Pond (Minamo)] Kumori no Asa no Yakusoku [Digital]" with languageISO "zh" → "Silver Pond (Minamo) - Kumori no Asa no Yakusoku [CN]"
"Aoi Mado" with groups "yuugure kissa", writer "hiyori" → "Yuugure Kissa (Hiyori) - Aoi Mado [JP]"
"Aoi Mado" with no other information → "Unknown - Aoi Mado [JP]")TEXT";

// The reply format the parser relies on; not editable, so custom rules can't break it.
const std::string_view kReplyContract = R"TEXT(You get a JSON array of books. Each has "id", "file" (the current file name) and, when the book has them, "title", "groups", "writer", "languageISO" and "translated" from its ComicInfo.xml.

Reply with ONLY a JSON array, no markdown: [{"id": <id>, "name": "<new name without .cbz>"}] with one entry per book, in any order.)TEXT";

// Speaks of "the rules above", so it only makes sense after the rules, where rename_system_text
// puts a closing. It lets the model write a name of its own, so the answer needn't be one of the
// suggestions.
const std::string_view kJudgeText = R"TEXT(Several models suggested a name for each book. Each book has "id", its information, and "suggestions". Pick the suggestion that follows the rules above best. Only write a different name to fix an obvious mistake.

Reply with ONLY a JSON array, no markdown: [{"id": <id>, "name": "<chosen name without .cbz>"}] with one entry per book, in any order.)TEXT";

std::string rename_system_text(const KobarinConfig& config, std::string_view closing) {
  // Rules made of nothing but spaces or line breaks count as unset and give way to the default.
  // Custom rules replace the default as a whole; the two are never merged.
  std::string rules = trim_unicode(config.renameRules);
  if (rules.empty()) rules = std::string(kDefaultRenameRules);
  rules += "\n\n";
  // The closing comes last, after a blank line, and is added whichever rules were used, so the
  // reply format is stated even when custom rules don't mention one.
  rules += closing;
  return rules;
}

// Gives the built-in rules, not the ones in the user's config, followed by the fixed reply format.
// Both are copies the caller owns.
std::pair<std::string, std::string> rename_prompt_parts() {
  return {std::string(kDefaultRenameRules), std::string(kReplyContract)};
}

}  // namespace kobarin
