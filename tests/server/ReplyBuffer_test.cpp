// Frames and message codes leave whole; the reply buffer gathers them.
#include "server/ReplyBuffer.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/String.h"
#include "tests/server/WireCapture.h"

namespace {

std::vector<char> Frame(size_t nPayload, char cFill)
{
    std::vector<char> ar(4 + nPayload, cFill);
    return ar;  // the first 4 bytes are the room for the prefix
}

TEST(ServerReplyBuffer, FrameWaitsAndLeavesWithTheEndCode)
{
    CSocketPair sp;
    CRURErorovThreadParam param(sp.nServer, "127.0.0.1");
    std::vector<char> frame = Frame(5, 'x');
    EXPECT_EQ(SendReplyFrame(&param, frame.data(), 5), 5);
    EXPECT_TRUE(ReadQueued(sp.nClient).empty());
    EXPECT_EQ(SendReplyCode(&param, 2), 4);
    std::vector<char> want = {0, 0, 0, 5, 'x', 'x', 'x', 'x', 'x'};
    std::vector<char> code = MessageCodeBytes(2);
    want.insert(want.end(), code.begin(), code.end());
    EXPECT_EQ(Hex(ReadQueued(sp.nClient)), Hex(want));
}

TEST(ServerReplyBuffer, GathersFramesUntilFullOrFlushed)
{
    CSocketPair sp;
    CRURErorovThreadParam param(sp.nServer, "127.0.0.1");
    CReplyBuffer* pBuf = param.pReply.get();

    // Four frames of 16,384 bytes fill the 64 KiB exactly and stay.
    const long kPayload = 16380;
    std::vector<char> frame = Frame(kPayload, 'a');
    for (int i = 0; i < 4; i++) EXPECT_EQ(SendReplyFrame(&param, frame.data(), kPayload), kPayload);
    EXPECT_TRUE(ReadQueued(sp.nClient).empty());
    EXPECT_EQ(pBuf->GetUsed(), CReplyBuffer::kCapacity);

    // The fifth does not fit: the four leave, whole, and it waits.
    EXPECT_EQ(SendReplyFrame(&param, frame.data(), kPayload), kPayload);
    std::vector<char> sent = ReadQueued(sp.nClient);
    ASSERT_EQ(sent.size(), static_cast<size_t>(CReplyBuffer::kCapacity));
    EXPECT_EQ(SplitFrames(sent).size(), 4u);

    // The end code goes out with what is left, in the same send.
    SendReplyCode(&param, 1);
    sent = ReadQueued(sp.nClient);
    ASSERT_EQ(sent.size(), 4u + kPayload + 12u);
    EXPECT_EQ(Hex(std::vector<char>(sent.end() - 12, sent.end())), Hex(MessageCodeBytes(1)));
    EXPECT_EQ(pBuf->GetUsed(), 0);
}

TEST(ServerReplyBuffer, RefusesFramesThatCannotFitAndNegativeLengths)
{
    CSocketPair sp;
    CReplyBuffer* pBuf = new CReplyBuffer(sp.nServer);
    std::vector<char> big(CReplyBuffer::kCapacity, 0);
    EXPECT_EQ(pBuf->AddFrame(big.data(), CReplyBuffer::kCapacity - 3), -1);
    EXPECT_EQ(pBuf->AddFrame(big.data(), -1), -1);
    EXPECT_EQ(pBuf->AddFrame(big.data(), CReplyBuffer::kCapacity - 4), 0);
    EXPECT_EQ(pBuf->GetUsed(), CReplyBuffer::kCapacity);
    delete pBuf;
}

TEST(ServerReplyBuffer, FlushToClosedPeerThrowsSendError)
{
    CSocketPair sp;
    std::unique_ptr<CReplyBuffer> pBuf(new CReplyBuffer(sp.nServer));
    close(sp.nClient);
    sp.nClient = -1;
    pBuf->AddFrame("abc", 3);
    try {
        pBuf->Flush();
        ADD_FAILURE() << "no exception";
    } catch (CString* pError) {
        EXPECT_STREQ(static_cast<const char*>(*pError), "Send error");
        delete pError;
    }
    EXPECT_EQ(pBuf->GetUsed(), 0);
}

}  // namespace
