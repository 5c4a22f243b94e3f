// The device synchronisation report on its own: where it goes, the order
// and the values of its elements, the status rules, entries found by their
// number whatever it holds, and saves that replace the file whole or not at
// all.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "admin/devicesync/client/TSyncReportDoc.h"
#include "admin/framework/ExceptionLog.h"

namespace admin::tests {
namespace {

class SyncReportDocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenvo-report-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        folder_ = tmpl;
        setenv("BRENVO_HOME", (folder_ + "/home").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("BRENVO_HOME");
        // Run-file records go to the folder loaded at the first record and
        // kept: loaded anew from the next test's folder, never into this
        // removed one.
        admin::ClearRunFileSettings();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::string Setting() const { return folder_ + "\\logs\\izzarde.log"; }
    std::string File() const { return folder_ + "/logs/" + TSyncReportDoc::kFileName; }

    static std::string Xml(const pugi::xml_document& document)
    {
        std::ostringstream text;
        document.save(text, "", pugi::format_raw | pugi::format_no_declaration);
        return text.str();
    }
    std::string FileXml() const
    {
        pugi::xml_document document;
        if (!document.load_file(File().c_str())) return "<unreadable>";
        return Xml(document);
    }

    std::string folder_;
};

#define IZ_TEST_ROOT                                                   \
    "<ZelkSync xsi:noNamespaceSchemaLocation=\"ZelkReportSchema.xsd\" " \
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
constexpr const char* kRoot = IZ_TEST_ROOT ">";
constexpr const char* kEmpty = IZ_TEST_ROOT "/>";

TEST_F(SyncReportDocTest, ElementsOrderAndValues)
{
    TSyncReportDoc report;
    // Nothing open: every writer refuses and nothing is written.
    EXPECT_EQ(report.AmendSyncStatus("Error", TSyncReportDoc::kNoChange, "x"), FAILURE);
    EXPECT_EQ(report.AmendDeviceSync("1", "Park Device", "", "", ""), FAILURE);
    EXPECT_EQ(report.Finalize(), FAILURE);
    EXPECT_FALSE(std::filesystem::exists(File()));

    ASSERT_EQ(report.Initialize(Setting()), SUCCESS);
    EXPECT_EQ(FileXml(), kEmpty);
    // The status goes first even when the template device came before it.
    EXPECT_EQ(report.AmendTemplateDevice("tp-1"), SUCCESS);
    EXPECT_EQ(report.AmendSyncStatus("In Progress", "2026-03-02 10:00:00", ""), SUCCESS);
    EXPECT_EQ(report.AmendUserValidation("ann", "", "9200", "Device already created"), SUCCESS);
    // "9200" on a device: still in progress, and no error written.
    EXPECT_EQ(report.AmendDeviceSync("5000", "Queue Location", "", "9200", "Device already created"), SUCCESS);
    EXPECT_EQ(report.AmendDeviceSync("5001", "CT Gateway Device", "", "9550", "Fault"), SUCCESS);
    // Numbers with quotes find their own entry again: one entry each.
    const std::string quoted = "50\"0'2";
    EXPECT_EQ(report.AmendDeviceSync(quoted, "Park Device", "In Progress", "", ""), SUCCESS);
    EXPECT_EQ(report.AmendDeviceSync(quoted, TSyncReportDoc::kNoChange, "Completed", "", ""), SUCCESS);
    EXPECT_EQ(report.AmendDeviceSync("5000", TSyncReportDoc::kNoChange, "Completed", "", ""), SUCCESS);
    // The end keeps the start and the attribute order.
    EXPECT_EQ(report.AmendSyncStatus("Completed", TSyncReportDoc::kNoChange, "2026-03-02 10:05:00"), SUCCESS);
    EXPECT_EQ(report.AmendTemplateDevice("SEPTEMPLATE1"), SUCCESS);

    const std::string expected =
        std::string(kRoot) +
        "<SyncStatus Status=\"Completed\" StartTDS=\"2026-03-02 10:00:00\" EndTDS=\"2026-03-02 10:05:00\"/>"
        "<TemplateDevice><Name>SEPTEMPLATE1</Name></TemplateDevice>"
        "<UserValidation Status=\"Error\" ErrorCode=\"9200\" ErrorDescription=\"Device already created\">"
        "<User>ann</User></UserValidation>"
        "<DeviceSync Status=\"Completed\" ErrorCode=\"\" ErrorDescription=\"\"><DN>5000</DN>"
        "<Type>Queue Location</Type></DeviceSync>"
        "<DeviceSync Status=\"Error\" ErrorCode=\"9550\" ErrorDescription=\"Fault\"><DN>5001</DN>"
        "<Type>CT Gateway Device</Type></DeviceSync>"
        "<DeviceSync Status=\"Completed\" ErrorCode=\"\" ErrorDescription=\"\"><DN>50\"0'2</DN>"
        "<Type>Park Device</Type></DeviceSync>"
        "</ZelkSync>";
    ASSERT_TRUE(report.Document());
    EXPECT_EQ(Xml(*report.Document()), expected);
    // Every change is on disk at once.
    EXPECT_EQ(FileXml(), expected);
    EXPECT_EQ(report.Finalize(), SUCCESS);
    EXPECT_FALSE(report.IsOpen());
    EXPECT_EQ(FileXml(), expected);
    pugi::xml_document loaded;
    EXPECT_EQ(report.Load(Setting(), loaded), SUCCESS);
    EXPECT_EQ(Xml(loaded), expected);
    // A new run starts a new report.
    ASSERT_EQ(report.Initialize(Setting()), SUCCESS);
    EXPECT_EQ(FileXml(), kEmpty);
}

TEST_F(SyncReportDocTest, StatusRules)
{
    const struct {
        const char* Code;
        const char* Common;
        const char* Device;
    } cases[] = {{"", "Completed", "Completed"}, {"9200", "Error", "In Progress"}, {"9400", "Error", "Error"},
                 {"20000", "Error", "Error"}};
    for (const auto& c : cases) {
        EXPECT_EQ(TSyncReportDoc::CommonStatus(c.Code), c.Common) << c.Code;
        EXPECT_EQ(TSyncReportDoc::DeviceSyncStatus(c.Code), c.Device) << c.Code;
    }
}

TEST_F(SyncReportDocTest, FolderFromTheRunLogSetting)
{
    const struct {
        std::string Setting;
        std::string Folder;
    } cases[] = {
        {folder_ + "\\a\\run.log", folder_ + "/a/"},
        {folder_ + "/b/run.log", folder_ + "/b/"},
        {folder_ + "/c\\d/run.log", folder_ + "/c/d/"},
        {"run.log", folder_ + "/home/Log/"},
        {"", folder_ + "/home/Log/"},
    };
    for (const auto& c : cases) {
        TSyncReportDoc report;
        EXPECT_EQ(report.LoadPaths(c.Setting), SUCCESS) << c.Setting;
        EXPECT_EQ(report.Folder(), c.Folder) << c.Setting;
        EXPECT_TRUE(std::filesystem::is_directory(c.Folder)) << c.Folder;
    }
    TSyncReportDoc open;
    ASSERT_EQ(open.Initialize(Setting()), SUCCESS);
    EXPECT_EQ(open.LoadPaths(Setting()), INITIALIZATION_ERROR);
}

TEST_F(SyncReportDocTest, MissingFileAndUnwritableSave)
{
    TSyncReportDoc report;
    pugi::xml_document loaded;
    EXPECT_EQ(report.Load(Setting(), loaded), NO_RECORDS_FOUND);
    EXPECT_FALSE(loaded.document_element());

    ASSERT_EQ(report.Initialize(Setting()), SUCCESS);
    ASSERT_EQ(report.AmendSyncStatus("In Progress", "2026-03-02 10:00:00", ""), SUCCESS);
    const std::string before = FileXml();
    // The temporary file cannot be written: the save fails, the file keeps
    // the last whole document, and the change stays in memory.
    const std::string temporary =
        folder_ + "/logs/." + TSyncReportDoc::kFileName + "." + std::to_string(::getpid()) + ".tmp";
    std::filesystem::create_directories(temporary);
    EXPECT_EQ(report.AmendSyncStatus("Completed", TSyncReportDoc::kNoChange, "2026-03-02 10:05:00"),
              EXCEPTION_ERROR);
    EXPECT_EQ(FileXml(), before);
    std::filesystem::remove(temporary);
    EXPECT_EQ(report.Save(), SUCCESS);
    EXPECT_NE(FileXml().find("Status=\"Completed\""), std::string::npos);
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/logs"))
        EXPECT_EQ(entry.path().filename().string(), TSyncReportDoc::kFileName);
}

}  // namespace
}  // namespace admin::tests
