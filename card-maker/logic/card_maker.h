// CardMaker's logic: makes one guest card from the values that a front-desk
// program leaves in hotel.ini. A view (card-maker/qt/) makes the controls
// from Controls(), implements desk::View, calls FormShow when the window is
// first shown and Click on a click; Return in any of ReturnFields() clicks
// BitBtn2.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "desk-kit/logic/encoder.h"
#include "desk-kit/logic/telvoro_api.h"
#include "desk-kit/logic/view.h"

namespace cardmaker {

// The window: client size, caption, and its pale sky-blue background
// (0xRRGGBB).
inline constexpr int kWidth = 575, kHeight = 335;
inline constexpr const char *kCaption = "制卡";
inline constexpr uint32_t kBackground = 0xA6CAF0;

// Every control of the window, parents before their children.
const std::vector<desk::ControlSpec> &Controls();
const std::vector<desk::Control> &TabOrder();
// The controls in which Return makes the card.
const std::vector<desk::Control> &ReturnFields();

class CardMaker {
 public:
  // Opens the encoder (FormCreate). `programFolder` is where hotel.ini is
  // read from.
  CardMaker(const desk::TelvoroApi &api, desk::View &view, std::filesystem::path programFolder);

  uint8_t encoderKind() const { return encoder_.kind; }

  // Runs the handler of button `id`; false when it has none.
  bool Click(desk::Control id);

  void FormCreate();
  void FormShow();
  void BitBtn2Click();
  void cmdExitClick();

 private:
  desk::View &view_;
  desk::Encoder encoder_;
  std::filesystem::path programFolder_;
  std::string hotelIniProblem_;  // why hotel.ini could not be read, if it could not
};

}  // namespace cardmaker
