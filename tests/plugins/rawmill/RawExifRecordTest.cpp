#include "RawTestHost.h"

#include "plugins/rawmill/RawExifRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

using rawmill::RawExifRecord;
using namespace rawtest;

namespace {

std::unique_ptr<RawExifRecord> freshRecord()
{
    auto record = std::make_unique<RawExifRecord>();
    record->init();
    return record;
}

} // namespace

TEST(RawExifRecord, SlotTableCarriesTheTagNumbers)
{
    int delivered = 0;
    std::set<int> tags;
    for (int slot = 0; slot < RawExifRecord::slotCount; ++slot)
        if (const int tag = RawExifRecord::tagOfSlot(slot); tag >= 0) {
            ++delivered;
            EXPECT_TRUE(tags.insert(tag).second) << "tag " << tag << " twice";
        }
    EXPECT_EQ(delivered, 96);
    // Every tag of the delivery order has a slot, and no slot's tag is missing from the order.
    EXPECT_EQ(tags, std::set<int>(std::begin(ioExifTagOrder), std::end(ioExifTagOrder)));
    struct Case
    {
        int slot;
        const char* name;
        int tag;
    };
    for (const Case c : {Case{0, "GPS tag version", 0}, Case{27, "GPS date", 29}, Case{86, "Focal Length", 37386},
                         Case{122, "Maker Note", -1}, Case{127, "Focal length in 35 mm film", 41989},
                         Case{131, "InteroperabilityIndex", 65537}, Case{35, "CFAPattern", -1},
                         Case{110, "CFAPattern", 41730}}) {
        SCOPED_TRACE(c.slot);
        EXPECT_STREQ(RawExifRecord::nameOfSlot(c.slot), c.name);
        EXPECT_EQ(RawExifRecord::tagOfSlot(c.slot), c.tag);
    }
}

TEST(RawExifRecord, DeliversPresentSlotsInTheFixedOrder)
{
    auto record = freshRecord();
    TagHolder holder;
    IORecord r = loadRecord(u"", nullptr, 0, &holder);
    record->deliver(r);
    EXPECT_TRUE(holder.tags.empty());

    const std::int32_t v[6] = {1, 2, 3, 4, 5, 6};
    record->fill(RawExifRecord::slotOfTag(306), "2020:01:02 03:04:05");
    record->fill(RawExifRecord::slotOfTag(2), "52\xB0 30.00' 0.00''", v);
    record->fill(RawExifRecord::slotOfTag(36867), "2020:01:02 03:04:05");
    record->fill(RawExifRecord::slotOfTag(283), "72");
    record->fill(122, "maker note"); // a slot without tag number is never offered
    const std::string longText(4199, 'x');
    record->fill(RawExifRecord::slotOfTag(270), longText.c_str());
    record->slots[RawExifRecord::slotOfTag(271)].present = 2; // only exactly 1 counts
    record->deliver(r);
    std::vector<int> order;
    for (const HostTag& t : holder.tags)
        order.push_back(t.tag);
    EXPECT_EQ(order, (std::vector<int>{36867, 306, 270, 283, 2}));
    EXPECT_EQ(holder.find(270)->text, longText);
    EXPECT_EQ(holder.find(2)->values[5], 6);
    EXPECT_EQ(holder.find(36867)->name, "Date/Time Original");

    // Over-long texts are cut at the field's capacity; a holder that keeps nothing does not stop
    // the walk.
    record->fill(RawExifRecord::slotOfTag(270), std::string(9000, 'y').c_str());
    EXPECT_EQ(std::string(record->slots[RawExifRecord::slotOfTag(270)].text).size(), 4199u);
    IORecord none = loadRecord(u"", nullptr, 0, nullptr);
    record->deliver(none);
}

TEST(RawExifRecord, ConvertsHostileNumbersSafely)
{
    struct Case
    {
        double x;
        bool ok;
        std::int32_t nearest;
    };
    const Case cases[] = {{2.5, true, 3},          {249.99, true, 250},    {-1.2, true, 0},
                          {1e30, true, 2147483647}, {-1e30, true, -2147483647 - 1},
                          {std::nan(""), false, 0}, {HUGE_VAL, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        std::int32_t n = 0;
        EXPECT_EQ(rawmill::nearestInt32(c.x, n), c.ok);
        if (c.ok) {
            EXPECT_EQ(n, c.nearest);
        }
    }
    char date[20];
    ASSERT_TRUE(rawmill::formatExifDate(0, date));
    EXPECT_EQ(std::string(date).size(), 19u);
    EXPECT_FALSE(rawmill::formatExifDate(0x7FFFFFFFFFFFFFFFll, date));
}
