/*
 * Checks when an RconMessage counts as complete and which reason Error reports when it does not.
 */
#include <string>

#include <gtest/gtest.h>

#include "net/RconMessage.h"

namespace {

TEST(RconMessageTest, ReportsTheFirstMissingPart) {
    netAddress_t remote{};
    remote.type = NA_IP;
    struct Case {
        int secure;
        const char* password;
        const char* command;
        const char* challenge;
        const char* reason;  // null: complete
    };
    // The last row lacks every part yet expects the protocol complaint, so the secure value is
    // judged before the password. An empty challenge is accepted with 0 and 1 and refused with 2.
    const Case cases[] = {
        {0, "pw", "status", "", nullptr},
        {1, "pw", "status", "", nullptr},
        {2, "pw", "status", "c0ffee", nullptr},
        {2, "pw", "status", "", "Missing challenge"},
        {0, "", "", "", "Missing password"},
        {1, "pw", "", "", "Missing command"},
        {3, "pw", "status", "x", "Unknown secure protocol"},
        {7, "", "", "", "Unknown secure protocol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secure);
        RconMessage message(remote, c.command, c.secure, c.password, c.challenge);
        EXPECT_TRUE(message.error.empty());
        std::string reason;
        EXPECT_EQ(message.Error(&reason), c.reason == nullptr);
        EXPECT_EQ(reason, c.reason ? c.reason : "");
    }
}

TEST(RconMessageTest, InvalidRecordCarriesItsOwnError) {
    RconMessage message("Invalid challenge");
    EXPECT_EQ(message.secure, RconMessage::INVALID);
    EXPECT_EQ(message.remote.type, NA_BOT);
    EXPECT_TRUE(message.command.empty());
    std::string reason;
    EXPECT_FALSE(message.Error(&reason));
    // Error judges this record by its secure value. The text given to the constructor stays in
    // message.error, and a caller who wants it must read it there.
    EXPECT_EQ(reason, "Unknown secure protocol");
    EXPECT_EQ(message.error, "Invalid challenge");
}

} // namespace
