// The library's Chinese texts, as the GB2312 bytes that hosts receive.
// Make a new one with scripts/gbtext.
#pragma once

namespace zv::texts {

inline constexpr char kOk[] = "\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6";  // 操作成功
inline constexpr char kNoCard[] = "\xCE\xDE\xBF\xA8";              // 无卡
inline constexpr char kOpenFailed[] =
    "\xB4\xF2\xBF\xAA\xC9\xE8\xB1\xB8\xCA\xA7\xB0\xDC";  // 打开设备失败
inline constexpr char kNewCard[] = "\xD0\xC2\xBF\xA8";   // 新卡
inline constexpr char kAlreadyIssued[] = "\xB4\xCB\xBF\xA8\xD2\xD1\xB7\xA2\xD0\xD0";  // 此卡已发行
inline constexpr char kException[] =
    "\xB2\xD9\xD7\xF7\xD2\xEC\xB3\xA3\xA3\xAC\xBC\xEC\xB2\xE9\xB2\xCE\xCA\xFD\xCA\xC7\xB7\xF1\xD5"
    "\xFD\xC8\xB7";  // 操作异常，检查参数是否正确
inline constexpr char kPromptCaption[] = "\xCC\xE1\xCA\xBE";  // 提示
inline constexpr char kCloseFailed[] =
    "\xB4\xAE\xBF\xDA\xB9\xD8\xB1\xD5\xCA\xA7\xB0\xDC";  // 串口关闭失败

}  // namespace zv::texts
