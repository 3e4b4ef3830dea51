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

// Card exports.
inline constexpr char kReadCardError[] = "\xB6\xC1\xBF\xA8\xB4\xED\xCE\xF3";  // 读卡错误
inline constexpr char kWriteCardError[] =
    "\xD0\xB4\xBF\xA8\xB4\xED\xCE\xF3\x2C\xC7\xEB\xBC\xEC\xB2\xE9\xCA\xE4\xC8\xEB\xB2\xCE\xCA"
    "\xFD\xCA\xC7\xB7\xF1\xD5\xFD\xC8\xB7";  // 写卡错误,请检查输入参数是否正确
inline constexpr char kBuildEmpty[] = "buildno is empty!";
inline constexpr char kFloorEmpty[] = "floor is empty!";
inline constexpr char kCleanMissing[] = "clean is not exist!";

// Batch issuing: the prompts are put together from these pieces.
inline constexpr char kBatchTotal[] = "\xB9\xB2\xB7\xA2\xD0\xD0";  // 共发行
inline constexpr char kBatchCardsPlace[] =
    "\xD5\xC5\xBF\xA8\x2C\xC7\xEB\xB7\xC5\xC9\xCF\xB5\xDA";  // 张卡,请放上第
inline constexpr char kBatchRoomsPlace[] =
    "\xBC\xE4\xB7\xBF\x2C\xC7\xEB\xB7\xC5\xC9\xCF\xB5\xDA";    // 间房,请放上第
inline constexpr char kBatchCardPiece[] = "\xBF\xA8\xC6\xAC";  // 卡片
inline constexpr char kBatchIssue[] = "\xB7\xA2\xD0\xD0";      // 发行
inline constexpr char kBatchRoomCard[] = "\xB7\xBF\xBF\xA8";   // 房卡
inline constexpr char kBatchNth[] = "\xB5\xDA";                // 第
inline constexpr char kBatchCardFailed[] =
    "\xBF\xA8\xC6\xAC\xB7\xA2\xD0\xD0\xB4\xED\xCE\xF3\xA3\xAC\xCF\xD6\xBC\xCC\xD0\xF8\xB7\xA2\xD0"
    "\xD0";  // 卡片发行错误，现继续发行
inline constexpr char kBatchRoomFailed[] =
    "\xB7\xBF\xBF\xA8\xB7\xA2\xD0\xD0\xB4\xED\xCE\xF3\xA3\xAC\xCF\xD6\xBC\xCC\xD0\xF8\xB7\xA2\xD0"
    "\xD0\xC1\xED\xD2\xBB\xB7\xBF\xBC\xE4\xBF\xA8\x21";  // 房卡发行错误，现继续发行另一房间卡!
// A MoreRoom batch that an error ended: how many rooms were issued.
inline constexpr char kBatchRoomsEnded[] =
    "\xC5\xFA\xC1\xBF\xB7\xA2\xD0\xD0\xD6\xD0\xB6\xCF\x2C\xD2\xD1\xB7\xA2\xD0\xD0";  // 批量发行中断,已发行
inline constexpr char kBatchRoomsUnit[] = "\xBC\xE4\xB7\xBF\xBF\xA8";  // 间房卡

}  // namespace zv::texts
