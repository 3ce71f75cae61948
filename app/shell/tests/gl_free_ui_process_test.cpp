#include "tessival/shell/gl_free_ui_process.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessival::shell {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = g_getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void set_variable(const char* name, const std::optional<std::string>& value) {
    if (value) {
        g_setenv(name, value->c_str(), TRUE);
    } else {
        g_unsetenv(name);
    }
}

// The user's values of both variables before the shell starts, and what
// each must read while GL is kept out and after EGL is given back.
struct EnvironmentCase {
    const char* name;
    std::optional<std::string> user_gdk_gl;
    std::optional<std::string> user_vendor_dirs;
    std::string gdk_gl_while_kept_out;
};

class GlFreeUiProcessEnvironment : public testing::TestWithParam<EnvironmentCase> {
protected:
    void SetUp() override {
        saved_gdk_gl_ = variable(kGdkGlVariable);
        saved_vendor_dirs_ = variable(kEglVendorDirsVariable);
        set_variable(kGdkGlVariable, GetParam().user_gdk_gl);
        set_variable(kEglVendorDirsVariable, GetParam().user_vendor_dirs);
    }
    void TearDown() override {
        set_variable(kGdkGlVariable, saved_gdk_gl_);
        set_variable(kEglVendorDirsVariable, saved_vendor_dirs_);
    }

private:
    std::optional<std::string> saved_gdk_gl_;
    std::optional<std::string> saved_vendor_dirs_;
};

TEST_P(GlFreeUiProcessEnvironment, KeepsGlOutUntilLiftedThenRestoresTheVendorDirectories) {
    const EnvironmentCase& c = GetParam();
    GlFreeUiProcess gl_free;
    // GTK is told to leave GL alone, unless the user said otherwise
    EXPECT_EQ(variable(kGdkGlVariable), c.gdk_gl_while_kept_out);
    // EGL finds no vendor description, whatever the user had
    const std::optional<std::string> no_vendors = variable(kEglVendorDirsVariable);
    ASSERT_TRUE(no_vendors.has_value());
    EXPECT_NE(no_vendors, c.user_vendor_dirs);
    EXPECT_FALSE(g_file_test(no_vendors->c_str(), G_FILE_TEST_IS_DIR));

    gl_free.let_child_processes_use_egl();
    EXPECT_EQ(variable(kEglVendorDirsVariable), c.user_vendor_dirs);
    EXPECT_EQ(variable(kGdkGlVariable), c.gdk_gl_while_kept_out);

    // Lifting twice changes nothing, even after the user's value moved on
    g_setenv(kEglVendorDirsVariable, "/changed/later", TRUE);
    gl_free.let_child_processes_use_egl();
    EXPECT_EQ(variable(kEglVendorDirsVariable), "/changed/later");
}

INSTANTIATE_TEST_SUITE_P(
    UserSettings, GlFreeUiProcessEnvironment,
    testing::Values(EnvironmentCase{"NothingSet", std::nullopt, std::nullopt, "disable"},
                    EnvironmentCase{"OwnVendorDirectories", std::nullopt, "/opt/gpu/egl_vendor.d", "disable"},
                    EnvironmentCase{"OwnGdkGl", "always", std::nullopt, "always"}),
    [](const testing::TestParamInfo<EnvironmentCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tessival::shell
