// Fixed-width sample files decoded in bulk: every encoding, at every length
// around the vector steps, against each sample decoded here from its bytes.
#include "store/DataFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures/db/TempDir.h"

namespace {

// One sample's value from its bytes, written from the encodings' table.
float Expected(const unsigned char* p, int datatype)
{
    // Words are read only for the 4-byte encodings: a narrower last sample
    // ends the buffer.
    auto le = [p] {
        return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    };
    auto be = [p] {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
    };
    float f = 0;
    uint32_t u = 0;
    switch (datatype) {
        case kInt8:
            return static_cast<signed char>(p[0]);
        case kInt16:
            return static_cast<int16_t>(p[0] | p[1] << 8);
        case kUInt16:
            return static_cast<uint16_t>(p[0] | p[1] << 8);
        case kInt16BE:
            return static_cast<int16_t>(p[0] << 8 | p[1]);
        case kInt32:
            return static_cast<float>(static_cast<int32_t>(le()));
        case kInt32BE:
            return static_cast<float>(static_cast<int32_t>(be()));
        case kFloat32:
            u = le();
            memcpy(&f, &u, sizeof f);
            return f;
        case kFloat32BE:
            u = be();
            memcpy(&f, &u, sizeof f);
            return f;
    }
    return -1;
}

TEST(DataFile, EveryEncodingDecodesAsItsBytesSayAtEveryLength)
{
    CTempDir dir;
    std::mt19937 rng(17);
    const int types[] = {kInt8, kInt16, kUInt16, kInt16BE, kInt32, kInt32BE, kFloat32, kFloat32BE};
    for (int datatype : types) {
        const int w = GetDataLen(datatype);
        for (int n = 0; n <= 70; ++n) {
            std::vector<unsigned char> bytes(3 + n * w);  // 3 bytes before the first sample
            for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
            // The extremes of each width, and floats that are whole numbers.
            if (n > 0) memset(bytes.data() + 3, 0x80, w);
            if (n > 1) memset(bytes.data() + 3 + w, 0x7F, w);
            if (n > 2 && w == 4) {
                const float f = -16777216.0f;
                memcpy(bytes.data() + 3 + 2 * w, &f, w);
            }
            const std::string path =
                dir.WriteFile("s" + std::to_string(datatype) + "_" + std::to_string(n), bytes);
            const int fd = open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            std::vector<float> out(n + 1, 1.0f);
            EXPECT_EQ(ReadDiskLoopFile(fd, 3, out.data(), n + 1, datatype), n);  // asks one past the end
            close(fd);
            for (int k = 0; k < n; ++k) {
                const float want = Expected(bytes.data() + 3 + k * w, datatype);
                if (want != want) {
                    EXPECT_NE(out[k], out[k]) << "type " << datatype << " n " << n << " at " << k;
                } else {
                    EXPECT_EQ(memcmp(&out[k], &want, sizeof want), 0)
                        << "type " << datatype << " n " << n << " at " << k << ": " << out[k] << " not "
                        << want;
                }
            }
        }
    }
}

}  // namespace
