/*
 * Checks the exact JSON text of window geometry, so a changed member order or number type fails as
 * well as a wrong value.
 */
#include "window/geometry_json.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(geometry_json, writes_physical_pixels_in_the_fixed_member_order) {
    EXPECT_EQ(commands::pixel_position(-3, 40, 2).dump(), R"({"x":-6,"y":80})");
    EXPECT_EQ(commands::pixel_size(800, 600, 2).dump(), R"({"width":1600,"height":1200})");
    // A negative extent becomes 0, while a position keeps its sign, as x -6 above shows.
    EXPECT_EQ(commands::pixel_size(-1, 5, 1).dump(), R"({"width":0,"height":5})");
}

TEST(geometry_json, writes_floats_with_a_fraction) {
    EXPECT_EQ(commands::pixel_point(700, 400.5).dump(), R"({"x":700.0,"y":400.5})");
    EXPECT_EQ(nlohmann::ordered_json(2.0).dump(), "2.0");
}

TEST(geometry_json, writes_a_monitor_with_its_work_area) {
    // The scale of 2 applies to both rectangles: the work area's y 30 becomes 60 and its height
    // 690 becomes 1380.
    platform::monitor_details monitor{"DP-1", {1920, 0, 1280, 720}, {1920, 30, 1280, 690}, 2};
    EXPECT_EQ(commands::monitor_info(monitor).dump(),
              R"({"name":"DP-1","size":{"width":2560,"height":1440},"position":{"x":3840,"y":0},)"
              R"("workArea":{"position":{"x":3840,"y":60},"size":{"width":2560,"height":1380}},"scaleFactor":2.0})");
    monitor.name.reset();
    EXPECT_TRUE(commands::monitor_info(monitor)["name"].is_null());
}
