// The shell host over fake native ports: what it does alike on every platform.
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_shell.hpp"
#include "shell_host/shell_host.hpp"
#include "tray/startup_image.hpp"

namespace vexolin_test {
namespace {

using ::testing::ElementsAre;
using vexolin_lib::ShellHost;
using vexolin_lib::ShellHostBuilder;

AppConfig popup_config() {
  AppConfig config;
  config.window_label = "main";
  config.window_size = {400, 282};
  config.escape_command = "hide_selector";
  return config;
}

// A host with its popup, whose page's commands are recorded and answered with their name.
struct HostFixture {
  HostFixture() {
    EXPECT_TRUE(host->make_popup(popup_config(), [this](Invocation invocation) {
      names.push_back(invocation.name);
      apps.push_back(invocation.app.operator->());
      if (invocation.name == "unknown") return false;
      invocation.respond(nlohmann::ordered_json(invocation.name));
      return true;
    }));
  }
  ~HostFixture() { host->release_handlers(); }
  FakePopup& window() { return *native->popup; }

  std::shared_ptr<FakeNativeShell> native = std::make_shared<FakeNativeShell>(true);
  std::shared_ptr<ShellHost> host = std::make_shared<ShellHost>(native);
  std::vector<std::string> names;
  std::vector<const Shell*> apps;
};

TEST(ShellHostMenu, EachEntryDoesWhatItsKindSays) {
  HostFixture f;
  std::vector<std::string> handled;
  TrayIconSpec spec;
  spec.id = "vexolin";
  spec.menu = {{MenuItemKind::plain, "_ver", "Vexolin v" VEXOLIN_VERSION, false},
               {MenuItemKind::plain, "_link", "Visit", true},
               {MenuItemKind::separator, "", "", true},
               {MenuItemKind::quit, "", "Quit", true}};
  ASSERT_TRUE(f.host->build_tray_icon(spec));
  f.host->on_menu_event([&](std::string_view id) { handled.emplace_back(id); });
  auto& tray = *f.native->tray;
  for (std::size_t index : {0u, 1u, 2u, 7u}) tray.choose(index);
  EXPECT_THAT(handled, ElementsAre("_link")) << "disabled, separator and unknown do nothing";
  EXPECT_EQ(f.native->exit_status.load(), -1);
  EXPECT_EQ(tray.removals.load(), 0);
  tray.choose(3);
  EXPECT_EQ(tray.removals.load(), 1) << "the icon goes first";
  EXPECT_EQ(f.native->exit_status.load(), 0);
  EXPECT_THAT(handled, ElementsAre("_link"));
}

TEST(ShellHostTray, EventsAndPicturesPassThroughByTheIconsId) {
  HostFixture f;
  std::vector<TrayEvent> events;
  TrayIconSpec spec;
  spec.id = "vexolin";
  spec.on_event = [&](const TrayEvent& event) { events.push_back(event); };
  ASSERT_TRUE(f.host->build_tray_icon(spec));
  EXPECT_EQ(f.host->tray_icon("other"), nullptr);
  auto icon = f.host->tray_icon("vexolin");
  ASSERT_NE(icon, nullptr);
  const Image picture{1, 1, {1, 2, 3, 4}};
  ASSERT_TRUE(icon->set_image(picture));
  EXPECT_THAT(f.native->tray->images(), ElementsAre(picture));
  f.native->tray->report({TrayEventKind::click, MouseButton::left, ButtonState::released, {3, 4}});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].position, (PhysicalPoint{3, 4}));

  f.native->tray_fails = true;
  auto failed = f.host->build_tray_icon(spec);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "tray icon could not be built");
}

TEST(ShellHostWindow, ListenersHearEveryEventAndAnyOfThemRefusesTheClose) {
  HostFixture f;
  auto window = f.host->window("main");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(f.host->window("selector"), nullptr);
  EXPECT_FALSE(f.window().deliver(WindowEventKind::close_requested)) << "no listener refuses";
  std::vector<WindowEventKind> heard;
  window->listen([&](WindowEvent& event) { heard.push_back(event.kind); });
  window->listen([](WindowEvent& event) {
    if (event.kind == WindowEventKind::close_requested) event.close_refused = true;
  });
  EXPECT_FALSE(f.window().deliver(WindowEventKind::focus_lost));
  EXPECT_TRUE(f.window().deliver(WindowEventKind::close_requested));
  EXPECT_THAT(heard, ElementsAre(WindowEventKind::focus_lost, WindowEventKind::close_requested));
}

TEST(ShellHostWindow, SizesThatMakeNoWholePixelAreRefusedBeforeThePlatformSeesThem) {
  HostFixture f;
  auto window = f.host->window("main");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    LogicalSize size;
    double scale;
    bool taken;
  } cases[] = {
      {{400, 282}, 1, true},  {{400, 282}, 2, true},   {{0, 282}, 1, false},
      {{400, 0.4}, 1, false}, {{400, 282}, 0, false},  {{1, 1}, 0.4, false},
      {{nan, 282}, 1, false}, {{-400, 282}, 1, false}, {{400, 282}, nan, false},
  };
  for (const auto& c : cases) {
    f.native->log->clear();
    auto sized = window->set_size(c.size, c.scale);
    EXPECT_EQ(sized.ok(), c.taken) << c.size.width << "x" << c.size.height << " @" << c.scale;
    if (!c.taken) {
      EXPECT_EQ(sized.error(), "invalid window size");
      EXPECT_TRUE(f.native->log->entries().empty());
    }
  }
}

// Escape that nothing took asks for what the page itself asks on Escape, with the handle.
TEST(ShellHostWindow, EscapeSendsThePagesOwnHideRequest) {
  HostFixture f;
  f.window().press_escape();
  EXPECT_THAT(f.names, ElementsAre("hide_selector"));
  EXPECT_THAT(f.apps, ElementsAre(f.host.get()));
}

TEST(ShellHostPage, RequestsAreAnsweredAndEventsAndScriptsReachThePage) {
  HostFixture f;
  f.window().page_sends(R"({"id":1,"command":"get_spectrum","args":{}})");
  f.window().page_sends(R"({"id":2,"command":"unknown"})");
  ASSERT_TRUE(f.host->emit_to_page("audio-show", nullptr));
  ASSERT_TRUE(f.host->eval_in_page("window.loadDevices()"));
  EXPECT_THAT(f.native->log->entries(),
              ElementsAre(R"(page {"id":1,"ok":"get_spectrum"})",
                          R"(page {"id":2,"error":"command unknown not found"})",
                          "emit audio-show null", "eval window.loadDevices()"));
  EXPECT_THAT(f.apps, ElementsAre(f.host.get(), f.host.get()));

  f.window().fail({"emit", "eval"});
  EXPECT_EQ(f.host->emit_to_page("audio-show", nullptr).error(), "emit failed");
  EXPECT_EQ(f.host->eval_in_page("1").error(), "eval failed");
}

TEST(ShellHostPage, WithoutAPopupThePageCallsSayTheWindowIsMissing) {
  auto native = std::make_shared<FakeNativeShell>(false);
  auto host = std::make_shared<ShellHost>(native);
  ASSERT_TRUE(host->make_popup(popup_config(), nullptr)) << "a platform without a popup";
  EXPECT_EQ(host->window("main"), nullptr);
  EXPECT_EQ(host->emit_to_page("audio-show", nullptr).error(), "window missing");
  EXPECT_EQ(host->eval_in_page("1").error(), "window missing");
}

// A page that speaks while its window is still being made is answered once the window is
// there, in order.
TEST(ShellHostPage, AnswersToAPageThatSpeaksWhileItsWindowIsMadeArriveInOrder) {
  class EagerPage : public FakeNativeShell {
   public:
    EagerPage() : FakeNativeShell(true) {}
    Result<std::shared_ptr<NativePopup>> make_popup(const AppConfig& config,
                                                    PopupEvents events) override {
      events.page_message(R"({"id":1,"command":"first"})");
      events.page_message(R"({"id":2,"command":"second"})");
      return FakeNativeShell::make_popup(config, events);
    }
  };
  auto native = std::make_shared<EagerPage>();
  auto host = std::make_shared<ShellHost>(native);
  ASSERT_TRUE(host->make_popup(popup_config(), [](Invocation invocation) {
    invocation.respond(nlohmann::ordered_json(invocation.name));
    return true;
  }));
  EXPECT_THAT(native->log->entries(),
              ElementsAre(R"(page {"id":1,"ok":"first"})", R"(page {"id":2,"ok":"second"})"));
  host->release_handlers();
}

TEST(ShellHostImage, DecodesAPngAndSaysWhyOtherBytesAreNone) {
  auto host = std::make_shared<ShellHost>(std::make_shared<FakeNativeShell>(false));
  auto image = host->image_from_png(vexolin_lib::startup_image_png());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image.value().width, 512u);
  EXPECT_EQ(image.value().rgba.size(), 512u * 512u * 4u);
  const std::uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  auto none = host->image_from_png(garbage);
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().empty());
}

TEST(ShellHostBuilder, MakesThePopupBeforeTheSetupAndSaysWhenTheSetupFails) {
  auto native = std::make_shared<FakeNativeShell>(true);
  ShellHostBuilder builder(native);
  bool had_window = false;
  builder.setup([&](App app) -> Status {
    had_window = app->window("main") != nullptr;
    return vexolin_lib::err(std::string("no exit event"));
  });
  auto run = builder.build_and_run(popup_config());
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "the setup hook failed: no exit event");
  EXPECT_TRUE(had_window);
  builder.host()->release_handlers();
}

TEST(ShellHostBuilder, ASecondStartReachesTheHandlerWithTheHandleAndTheIconEndsWithTheRun) {
  auto native = std::make_shared<FakeNativeShell>(true);
  ShellHostBuilder builder(native);
  std::vector<std::string> handed;
  builder.single_instance([&](App app, std::vector<std::string> arguments, std::string directory) {
    EXPECT_EQ(app.operator->(), builder.host().get());
    handed = std::move(arguments);
    handed.push_back(directory);
  });
  builder.setup([](App app) {
    TrayIconSpec spec;
    spec.id = "vexolin";
    return app->build_tray_icon(spec);
  });
  auto run = builder.build_and_run(popup_config());
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(native->tray->removals.load(), 1);
  ASSERT_TRUE(native->second_start);
  native->second_start({"vexolin", "--quit"}, "/home");
  EXPECT_THAT(handed, ElementsAre("vexolin", "--quit", "/home"));
  builder.host()->release_handlers();
}

}  // namespace
}  // namespace vexolin_test
