/*
 * Tests the volume-limit pieces: finding a billing period from a billing day and a date, reporting
 * the 80 % and 100 % marks of a device's limit, rounding percentages, and reading and saving the
 * limits file. Dates travel as serial day numbers and are turned into YYYY-MM-DD text only for
 * comparison. Each crossing case is checked within one period, after a round trip through
 * TLimitFile, and again in the following period. The file tests go through Parse and Format in
 * memory and through Save and Load in a temporary folder, checking that damaged lines, comments,
 * blank lines and line order survive.
 */
#include "BillingPeriod.h"
#include "LimitCrossing.h"
#include "TLimitFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {
// Gives the serial day number of a calendar date, the form BillingPeriodOf takes and returns.
std::int64_t D(int year, int month, int day)
{
    return SerialDayOf(year, month, day);
}

// Formats a serial day as YYYY-MM-DD so that period bounds compare as readable strings; 16 bytes
// hold the 10 characters and the terminator, and snprintf truncates rather than overruns.
std::string Text(std::int64_t day)
{
    const TCivilDate date = CivilDateOf(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
    return text;
}
}

TEST(BillingPeriod, RunsFromTheBillingDayToTheDayBeforeItNextMonth)
{
    struct TCase {
        int StartDay;
        std::int64_t Day;
        const char* First;
        const char* Last;
    };
    // Each period runs from the billing day to the day before it in the next month. For example,
    // with billing day 28 the date 2026-03-27 still falls before the 28th, so its period began on
    // 2026-02-28 and ends on 2026-03-27. Both 0 and 31 give the calendar month, just as day 1
    // does.
    const TCase cases[] = {
        // The calendar month.
        {1, D(2026, 3, 1), "2026-03-01", "2026-03-31"},
        {1, D(2026, 3, 31), "2026-03-01", "2026-03-31"},
        {1, D(2026, 12, 31), "2026-12-01", "2026-12-31"},
        // The 28th: every month has it.
        {28, D(2026, 3, 27), "2026-02-28", "2026-03-27"},
        {28, D(2026, 3, 28), "2026-03-28", "2026-04-27"},
        {28, D(2026, 1, 5), "2025-12-28", "2026-01-27"},
        {28, D(2026, 12, 28), "2026-12-28", "2027-01-27"},
        // The 29th to 31st of a month, with billing days that the short months lack elsewhere.
        {28, D(2026, 1, 29), "2026-01-28", "2026-02-27"},
        {28, D(2026, 1, 31), "2026-01-28", "2026-02-27"},
        {15, D(2026, 1, 31), "2026-01-15", "2026-02-14"},
        {15, D(2026, 3, 30), "2026-03-15", "2026-04-14"},
        {1, D(2026, 4, 30), "2026-04-01", "2026-04-30"},
        {28, D(2026, 5, 31), "2026-05-28", "2026-06-27"},
        // February in a leap year and in a common one.
        {28, D(2028, 2, 28), "2028-02-28", "2028-03-27"},
        {28, D(2028, 2, 27), "2028-01-28", "2028-02-27"},
        {1, D(2028, 2, 29), "2028-02-01", "2028-02-29"},
        {29 - 1, D(2028, 2, 29), "2028-02-28", "2028-03-27"},
        {1, D(2027, 2, 28), "2027-02-01", "2027-02-28"},
        {15, D(2028, 2, 29), "2028-02-15", "2028-03-14"},
        {15, D(2027, 3, 14), "2027-02-15", "2027-03-14"},
        // Out-of-range billing days count as 1.
        {0, D(2026, 3, 15), "2026-03-01", "2026-03-31"},
        {31, D(2026, 3, 15), "2026-03-01", "2026-03-31"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("start day " + std::to_string(c.StartDay) + ", date " + Text(c.Day));
        // The case's own date must lie inside the period found, and the day after its end must
        // start the next one, so periods cover the calendar without gaps or overlaps.
        const TBillingPeriod period = BillingPeriodOf(c.StartDay, c.Day);
        EXPECT_EQ(Text(period.First), c.First);
        EXPECT_EQ(Text(period.Last), c.Last);
        EXPECT_TRUE(period.Contains(c.Day));
        // The next period begins the day after this one ends.
        EXPECT_EQ(BillingPeriodOf(c.StartDay, period.Last + 1).First, period.Last + 1);
    }
}

TEST(LimitCrossing, EachMarkIsSaidOncePerPeriodAndAgainInTheNext)
{
    constexpr std::int64_t MB = 1'000'000;
    struct TCase {
        const char* What;
        std::int64_t Before, After, Limit;
        std::vector<int> Said;
    };
    // Before and After are use in octets, and Said lists the marks expected as use moves from
    // Before to After. With a limit of 7, use 6 is about 85.7 % and says 80, while use 5 is about
    // 71 % and says nothing. The near-the-top case expects only 80, so the percentage must come
    // out right without use times 100 overflowing.
    const TCase cases[] = {
        {"below 80 %", 0, 7 * MB, 10 * MB, {}},
        {"just below 80 %", 0, 8 * MB - 1, 10 * MB, {}},
        {"to exactly 80 %", 0, 8 * MB, 10 * MB, {80}},
        {"past 80 %", 5 * MB, 9 * MB, 10 * MB, {80}},
        {"within 80 % and 100 %", 8 * MB, 9 * MB, 10 * MB, {}},
        {"from 80 % to 100 %", 9 * MB, 10 * MB, 10 * MB, {100}},
        {"past both at once", 0, 11 * MB, 10 * MB, {80, 100}},
        {"beyond 100 %", 10 * MB, 20 * MB, 10 * MB, {}},
        {"a limit of one octet", 0, 1, 1, {80, 100}},
        {"80 % of an odd limit", 0, 6, 7, {80}},
        {"just below 80 % of an odd limit", 0, 5, 7, {}},
        {"a limit near the top", 0, INT64_MAX - INT64_MAX / 5, INT64_MAX, {80}},
    };
    const TBillingPeriod march = BillingPeriodOf(1, D(2026, 3, 10));
    const TBillingPeriod april = BillingPeriodOf(1, D(2026, 4, 10));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TDeviceLimit limit{c.Limit};
        bool changed = false;
        // This call only establishes what was already said at Before, so its result is ignored. If
        // Before is already past 80 %, that mark is not said again at After. Each call sets
        // changed, and it is checked only after the second call.
        LimitCrossings(limit, c.Before, march, changed);
        EXPECT_EQ(LimitCrossings(limit, c.After, march, changed), c.Said);
        EXPECT_EQ(changed, !c.Said.empty());
        // Not again in the same period, whatever the use does.
        EXPECT_EQ(LimitCrossings(limit, c.After, march, changed), std::vector<int>{});
        EXPECT_FALSE(changed);
        // Remembered across a restart: the file keeps what was said.
        TLimitFile saved;
        saved.Limits["aa"] = limit;
        // The limit goes through Format and Parse, and the reloaded copy must still know which
        // marks were said in March.
        TDeviceLimit reloaded = TLimitFile::Parse(saved.Format()).Limits.at("aa");
        EXPECT_EQ(LimitCrossings(reloaded, c.After, march, changed), std::vector<int>{});
        // The next period starts from nothing: the use there says its marks again.
        std::vector<int> again;
        // Use in April is the larger of Before and After, so every mark either of them reached is
        // said afresh. For example, "beyond 100 %" says nothing in March, yet says both 80 and 100
        // in April.
        for (const int mark : {80, 100})
            if (LimitMarkOf(c.Before, c.Limit) >= mark || LimitMarkOf(c.After, c.Limit) >= mark)
                again.push_back(mark);
        EXPECT_EQ(LimitCrossings(limit, std::max(c.Before, c.After), april, changed), again);
    }
}

TEST(LimitCrossing, PercentIsRoundedDown)
{
    // The result is truncated, so 4399 of 10'000 is 43.99 % and gives 43. It is not capped at 100
    // (250 stays 250), but INT64_MAX used on a limit of 1 gives 99'999.
    EXPECT_EQ(LimitPercentOf(43, 100), 43);
    EXPECT_EQ(LimitPercentOf(4399, 10'000), 43);
    EXPECT_EQ(LimitPercentOf(0, 100), 0);
    EXPECT_EQ(LimitPercentOf(250, 100), 250);
    EXPECT_EQ(LimitPercentOf(INT64_MAX / 2, INT64_MAX), 49);
    EXPECT_EQ(LimitPercentOf(INT64_MAX, 1), 99'999);
}

TEST(LimitFile, KeepsLimitsAndWhatWasSaidAndLosesNothingOfADamagedLine)
{
    TLimitFile file;
    // Only the limit is set here, so it is written alone; the second entry adds its day and mark
    // after semicolons. The = and the newline in the key are written as %3D and %0A, and the
    // entries come out in map order.
    file.Limits["00:11:22:33:44:55"] = {10'000'000};
    file.Limits["aa:bb=cc\nx"] = {5, 46'000, 100};
    const std::string text = file.Format();
    EXPECT_EQ(text, "00:11:22:33:44:55=10000000\naa:bb%3Dcc%0Ax=5;46000;100\n");
    const TLimitFile back = TLimitFile::Parse(text);
    EXPECT_EQ(back.Limits, file.Limits);
    EXPECT_TRUE(back.Errors.empty());

    const std::string damaged = "# Volumenlimits\n"
                                "00:11:22:33:44:55=10000000\n"
                                "66:77:88:99:aa:bb=zehn\n"
                                "kein Gleichheitszeichen\n"
                                "cc:cc:cc:cc:cc:cc=100;1;50\n"
                                "dd:dd:dd:dd:dd:dd=200;46000;80\n";
    TLimitFile read = TLimitFile::Parse(damaged);
    EXPECT_EQ(read.Limits.size(), 2U);
    EXPECT_EQ(read.Limits.at("dd:dd:dd:dd:dd:dd"), (TDeviceLimit{200, 46'000, 80}));
    ASSERT_EQ(read.Errors.size(), 3U);
    EXPECT_EQ(read.Errors[0], "vexal-limits.ini, Zeile 3: kein gültiges Limit in Byte (Zeile bleibt unverändert)");
    EXPECT_NE(read.Errors[1].find("Zeile 4"), std::string::npos);
    EXPECT_NE(read.Errors[2].find("Zeile 5"), std::string::npos);
    // A save keeps the damaged lines as they were.
    read.Limits["ee:ee:ee:ee:ee:ee"] = {300};
    // After a save and a reparse, the damaged lines are identical and there are three limits: the
    // two good ones plus the one just added.
    const TLimitFile again = TLimitFile::Parse(read.Format());
    EXPECT_EQ(again.KeptLines, read.KeptLines);
    EXPECT_EQ(again.Limits.size(), 3U);

    TTempDir dir;
    EXPECT_TRUE(TLimitFile::Load(dir.File("vexal-limits.ini")).Errors.empty()) << "no file: no limits, no error";
    ASSERT_TRUE(read.Save(dir.File("vexal-limits.ini")));
    EXPECT_EQ(TLimitFile::Load(dir.File("vexal-limits.ini")).Limits, read.Limits);
    // A file that cannot be read is never written over.
    std::filesystem::create_directory(dir.File("folder"));
    TLimitFile unreadable = TLimitFile::Load(dir.File("folder"));
    EXPECT_TRUE(unreadable.Unreadable);
    EXPECT_FALSE(unreadable.Errors.empty());
}

// A file edited on Windows ends its lines with CR LF: every limit loads as written, and
// nothing is reported as damaged.
TEST(LimitFile, LoadsAFileWithWindowsLineEnds)
{
    TTempDir dir;
    const std::string path = dir.File("vexal-limits.ini");
    WriteWholeFile(path, "# Volumenlimits\r\n"
                         "00:11:22:33:44:55=10000000\r\n"
                         "\r\n"
                         "aa:bb%3Dcc=5;46000;100\r\n"
                         "dd:dd:dd:dd:dd:dd=200;46000;80\r\n");
    const TLimitFile read = TLimitFile::Load(path);
    // Comparing against an empty vector makes any error text show up in the failure message.
    EXPECT_EQ(read.Errors, std::vector<std::string>{});
    const std::map<std::string, TDeviceLimit> expected = {
        {"00:11:22:33:44:55", {10'000'000}},
        {"aa:bb=cc", {5, 46'000, 100}},
        {"dd:dd:dd:dd:dd:dd", {200, 46'000, 80}},
    };
    EXPECT_EQ(read.Limits, expected);
}

// A site's comments and blank lines, and the order its lines were written in, stay
// through a save; what changed is written where it stood, what is new comes last.
TEST(LimitFile, ASaveKeepsCommentsBlankLinesAndOrder)
{
    // Every case starts from the same text: three limits, one damaged line ("kaputt"), comments
    // and blank lines. So Parse must give three limits and one error each time.
    const std::string written = "# Volumenlimits der Familie\n"
                                "\n"
                                "# Kinder\n"
                                "bb:bb:bb:bb:bb:bb=2000\n"
                                "aa:aa:aa:aa:aa:aa=1000;46000;80\n"
                                "kaputt\n"
                                "\n"
                                "# Gäste\n"
                                "cc:cc:cc:cc:cc:cc=3000\n";
    struct TCase {
        const char* What;
        std::function<void(TLimitFile&)> Change;
        std::string Saved;
    };
    const TCase cases[] = {
        {"nothing changed", [](TLimitFile&) {}, written},
        {"a CR LF file", [](TLimitFile&) {}, written},
        {"a limit changed",
         [](TLimitFile& f) { f.Limits["aa:aa:aa:aa:aa:aa"] = {1500}; },
         "# Volumenlimits der Familie\n\n# Kinder\nbb:bb:bb:bb:bb:bb=2000\naa:aa:aa:aa:aa:aa=1500\nkaputt\n\n"
         "# Gäste\ncc:cc:cc:cc:cc:cc=3000\n"},
        {"a limit removed, one added",
         [](TLimitFile& f) {
             f.Limits.erase("bb:bb:bb:bb:bb:bb");
             f.Limits["dd:dd:dd:dd:dd:dd"] = {4000};
         },
         "# Volumenlimits der Familie\n\n# Kinder\naa:aa:aa:aa:aa:aa=1000;46000;80\nkaputt\n\n"
         "# Gäste\ncc:cc:cc:cc:cc:cc=3000\ndd:dd:dd:dd:dd:dd=4000\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::string text = written;
        // Turns each \n into \r\n. The search resumes at at + 2, past the inserted \r and its \n.
        // The expected save is still the plain \n text, so saving writes \n line ends.
        if (std::string_view(c.What) == "a CR LF file")
            for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
                text.insert(at, "\r");
        TLimitFile file = TLimitFile::Parse(text);
        EXPECT_EQ(file.Limits.size(), 3U);
        EXPECT_EQ(file.Errors.size(), 1U) << "the damaged line";
        c.Change(file);
        // A changed limit is written in its old place, with its day and mark gone because the new
        // value replaced them. A removed limit drops its line, and a new one is added after the
        // last section.
        EXPECT_EQ(file.Format(), c.Saved);
        // And through the file on disk, as the program saves and loads it.
        TTempDir dir;
        ASSERT_TRUE(file.Save(dir.File("vexal-limits.ini")));
        // Save followed by Load must give back, through Format, the same text as the in-memory
        // save.
        EXPECT_EQ(TLimitFile::Load(dir.File("vexal-limits.ini")).Format(), c.Saved);
    }
}
