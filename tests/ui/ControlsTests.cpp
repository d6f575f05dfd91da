// The portable controls' rules: the gauge and the standard error box.
#include <gtest/gtest.h>


#include "rtl/SysUtils.h"
#include "tests/support/Messages.h"
#include "tests/support/RecordingFrontEnd.h"
#include "ui/Application.h"
#include "ui/Controls.h"

namespace {

using testing_support::MessageOf;
using testing_support::TRecordingApplication;

// Each test gets a form that reports to the recorder, so Repaints reads how often the gauge was
// redrawn; the map's operator[] gives 0 for a gauge never repainted.
struct GaugeFixture : ::testing::Test {
  TRecordingApplication app;
  ui::TForm form;
  ui::TGauge* gauge = new ui::TGauge(&form);
  GaugeFixture() { form.SetFrontEnd(&app.frontEnd); }
  int Repaints() { return app.frontEnd.repaints[gauge]; }
};

TEST_F(GaugeFixture, PercentageAndBarWidth) {
  // filledOf519 is the bar width in a 519-pixel area, and it follows the floored percentage, not
  // the raw ratio. For example, 153600 of 2097152 is 7.3%, shown as 7%, and 519 * 7 / 100 = 36.33
  // gives 36, where the raw ratio would give 38. A range starting at -50 is measured from its
  // minimum, so 0 is 50%.
  struct Case {
    std::int32_t min, max, progress;
    int percent, filledOf519;
    const char* text;
  } cases[] = {
      {0, 100, 0, 0, 0, "0%"},          {0, 100, 42, 42, 217, "42%"},
      {0, 100, 150, 100, 519, "100%"},  // clamped to the maximum
      {0, 0, 0, 0, 0, "0%"},            // an empty range shows 0% and no bar
      {0, 2097152, 153600, 7, 36, "7%"},
      {-50, 50, 0, 50, 259, "50%"},     {0, INT32_MAX, INT32_MAX - 1, 99, 513, "99%"},
      {0, 3, 2, 66, 342, "66%"},
  };
  for (const auto& c : cases) {
    ui::TGauge g(nullptr);
    g.SetMinValue(c.min);
    g.SetMaxValue(c.max);
    g.SetMinValue(c.min);
    g.SetProgress(c.progress);
    EXPECT_EQ(g.PercentDone(), c.percent) << c.min << ".." << c.max << " @" << c.progress;
    EXPECT_EQ(g.FilledWidth(519), c.filledOf519) << c.progress;
    EXPECT_EQ(g.Text(), c.text);
  }
}

TEST_F(GaugeFixture, PositionIsClampedToTheRange) {
  gauge->SetProgress(150);
  EXPECT_EQ(gauge->Progress(), 100);
  gauge->SetProgress(-5);
  EXPECT_EQ(gauge->Progress(), 0);
}

TEST_F(GaugeFixture, RedrawnOnlyWhenThePercentageChanges) {
  gauge->SetMaxValue(1000);
  // Taken after the range change so that only progress updates are counted; 5 and 9 of 1000 stay
  // at 0%, and 10 is the first 1%.
  const int afterRange = Repaints();
  gauge->SetProgress(5);   // 0% still
  gauge->SetProgress(9);   // 0% still
  EXPECT_EQ(Repaints(), afterRange);
  gauge->SetProgress(10);  // 1%
  EXPECT_EQ(Repaints(), afterRange + 1);
  gauge->SetProgress(10);
  gauge->SetMaxValue(1000);  // the same value: nothing
  gauge->SetMinValue(0);
  EXPECT_EQ(Repaints(), afterRange + 1);
}

TEST_F(GaugeFixture, RangeFailuresKeepTheGaugeAsItWas) {
  // A rejected bound throws EInvalidOperation and leaves the maximum, minimum and position as they
  // were.
  gauge->SetProgress(30);
  EXPECT_EQ(MessageOf<rtl::EInvalidOperation>([&] { gauge->SetMaxValue(-1); }),
            "Value must be between 1 and 2147483647");
  EXPECT_EQ(gauge->MaxValue(), 100);
  EXPECT_EQ(gauge->Progress(), 30);

  EXPECT_EQ(MessageOf<rtl::EInvalidOperation>([&] { gauge->SetMinValue(101); }),
            "Value must be between -2147483647 and 99");
  EXPECT_EQ(gauge->MinValue(), 0);

  gauge->SetMaxValue(20);  // below the position: the position follows
  EXPECT_EQ(gauge->Progress(), 20);
  // A minimum equal to the maximum is accepted and shows 0%, but a maximum below the minimum is
  // rejected.
  gauge->SetMinValue(20);  // up to the maximum: an empty range
  EXPECT_EQ(gauge->Progress(), 20);
  EXPECT_EQ(gauge->Text(), "0%");
  EXPECT_THROW(gauge->SetMaxValue(19), rtl::EInvalidOperation);
}

TEST(ErrorBox, FullStopRule) {
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Not connected", "Not connected."},
      {"Connection Closed Gracefully.", "Connection Closed Gracefully."},
      {"Erro!", "Erro!"},
      {"", ""},
      {"ends in a digit 7", "ends in a digit 7."},  // '7' (0x37) is above '.'
      {"ends in a blank ", "ends in a blank "},
      {"Value must be between 1 and 2147483647", "Value must be between 1 and 2147483647."},
      {"Aten\xE7\xE3o", "Aten\xE7\xE3o."},
      {"path/", "path/."},
      {"list,", "list,"},
  };
  // The cases hold that a full stop is added only when the last byte is above '.' in value: '/'
  // (0x2F) gets one, while ',' (0x2C), '!' and a blank do not, and an empty message stays empty.
  for (const auto& c : cases) EXPECT_EQ(ui::TApplication::ErrorBoxText(c.message), c.shown) << c.message;
}

TEST(ErrorBox, DispatchShowsFailuresAndKeepsSilentAborts) {
  TRecordingApplication app;
  // Dispatch catches what the call throws: an ordinary exception becomes an error box, while
  // EAbort and a call that does not throw show none, hence two boxes.
  ui::Application().Dispatch([] { throw rtl::Exception("Not connected"); });
  ui::Application().Dispatch([] { throw rtl::EAbort(); });
  ui::Application().Dispatch([] {});
  // A server's text may hold any byte; the box shows all of it.
  ui::Application().Dispatch([] { throw rtl::Exception(std::string("before\0after", 12)); });
  ASSERT_EQ(app.frontEnd.boxes.size(), 2u);
  EXPECT_EQ(app.frontEnd.boxes[0].text, "Not connected.");
  EXPECT_EQ(app.frontEnd.boxes[0].caption, "ATUALIZADOR DO SISTEMA");
  EXPECT_EQ(app.frontEnd.boxes[0].flags, 16u);
  // The 13-byte comparison keeps the embedded NUL, so the dot is checked to come after all 12
  // bytes.
  EXPECT_EQ(app.frontEnd.boxes[1].text, std::string("before\0after.", 13));
}

TEST(Controls, ButtonRunsItsHandlerOnlyWhenEnabled) {
  TRecordingApplication app;
  ui::TForm form;
  auto* button = new ui::TAdvGlowButton(&form);
  int clicks = 0;
  button->OnClick = [&](rtl::TObject* sender) {
    EXPECT_EQ(sender, button);
    ++clicks;
    throw rtl::Exception("Falhou");
  };
  button->Click();
  // A disabled button ignores Click, so the handler's single run and its single box both come from
  // the first call. The handler's exception surfaces as the same full-stopped error box that
  // Dispatch shows.
  button->SetEnabled(false);
  button->Click();
  EXPECT_EQ(clicks, 1);
  ASSERT_EQ(app.frontEnd.boxes.size(), 1u);
  EXPECT_EQ(app.frontEnd.boxes[0].text, "Falhou.");
}

}  // namespace
