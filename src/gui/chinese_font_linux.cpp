#include <fontconfig/fontconfig.h>

#include "gui/chinese_font.h"

namespace quorvel {

bool has_chinese_font() {
  // A configuration of its own, so the answer is about the fonts installed
  // now (and the FONTCONFIG_FILE in effect), not a cached one.
  FcConfig* fonts = FcInitLoadConfigAndFonts();
  if (!fonts) return true;  // unknown: say nothing rather than something wrong
  FcPattern* pattern = FcPatternCreate();
  FcLangSet* languages = FcLangSetCreate();
  FcLangSetAdd(languages, reinterpret_cast<const FcChar8*>("zh-tw"));
  FcPatternAddLangSet(pattern, FC_LANG, languages);
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* found = FcFontList(fonts, pattern, fields);
  const bool any = found && found->nfont > 0;
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(fields);
  FcLangSetDestroy(languages);
  FcPatternDestroy(pattern);
  FcConfigDestroy(fonts);
  return any;
}

std::string missing_chinese_font_advice() {
  return "No installed font has Chinese characters: the window's texts show as empty boxes. "
         "Install the package fonts-noto-cjk (sudo apt install fonts-noto-cjk) and start Quorvel again. / "
         "未安裝含中文字元的字型，視窗文字會顯示為空白方框。請安裝 fonts-noto-cjk 套件"
         "（sudo apt install fonts-noto-cjk）後重新啟動 Quorvel。";
}

}  // namespace quorvel
