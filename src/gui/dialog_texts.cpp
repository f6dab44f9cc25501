#include "gui/dialog_texts.h"

#include <utility>

namespace quorvel {

namespace {

// Tk's text -> ours. "&" marks the letter a key press reaches the button by.
const std::pair<const char*, const char*> kDialogTexts[] = {
    {"&OK", "確定(&O)"},
    {"&Cancel", "取消(&C)"},
    {"&Yes", "是(&Y)"},
    {"&No", "否(&N)"},
    {"&Abort", "中止(&A)"},
    {"&Retry", "重試(&R)"},
    {"&Ignore", "略過(&I)"},
    {"Choose Directory", "選擇資料夾"},
    {"&Directory:", "資料夾(&D)："},
    {"&Selection:", "選擇(&S)："},
    {"File &name:", "檔案名稱(&N)："},
    {"File &names:", "檔案名稱(&N)："},
    {"Files of &type:", "檔案類型(&T)："},
    {"&Open", "開啟(&O)"},
    {"&Save", "儲存(&S)"},
    {"Open", "開啟"},
    {"Save As", "另存新檔"},
    {"Show &Hidden Directories", "顯示隱藏資料夾(&H)"},
    {"Show &Hidden Files and Directories", "顯示隱藏檔案與資料夾(&H)"},
    {"Directory \"%1$s\" does not exist.", "資料夾「%1$s」不存在。"},
    {"Cannot change to the directory \"%1$s\".\nPermission denied.", "無法進入資料夾「%1$s」。\n沒有權限。"},
    {"Invalid file name \"%1$s\".", "檔案名稱「%1$s」無效。"},
    {"File \"%1$s\"  does not exist.", "檔案「%1$s」不存在。"},
};

}  // namespace

void use_chinese_dialog_texts(tk::Interp& interp) {
  interp.call({"package", "require", "msgcat"});
  // Set in the global namespace: Tk's dialogs look there after their own.
  for (const auto& [english, chinese] : kDialogTexts) interp.call({"::msgcat::mcset", "zh_tw", english, chinese});
  interp.call({"::msgcat::mclocale", "zh_tw"});
}

}  // namespace quorvel
