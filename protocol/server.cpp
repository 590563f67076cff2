#include "protocol/server.h"

#include <cstring>

#include "protocol/compress.h"
#include "protocol/swap.h"

// All fields below are big-endian (protocol/common.h). Offsets are in bytes
// from the start of the part they belong to.

namespace {

// ---- Request payload -----------------------------------------------------
//
//   offset size field
//      0    2   protocol (u16)
//      2    4   type (u32)
//      6    2   timeout (u16)
//      8    4   opt1 (u32)
//     12    4   opt2 (u32)
//     16    4   pre1 (u32)      preamble
//     20    2   pre2 (u16)
//     22    2   mode (u16)      waveform requests only, as all that follows
//     24    2   wopt1 (u16)
//     26    2   wopt2 (u16)
//     28    2   nsta (u16)
//     30   ...  nsta station entries
//
// Station entry: 0 name[8], 8 nchn (u16), 10 nchn channel entries.
// Channel entry: 0 name[8], 8 beg sec (u32), 12 beg usec (u32),
//                16 end sec (u32), 20 end usec (u32).
constexpr long kReqProtocol = 0;
constexpr long kReqType = 2;
constexpr long kReqTimeout = 6;
constexpr long kReqOpt1 = 8;
constexpr long kReqOpt2 = 12;
constexpr long kReqHeaderBytes = 16;
constexpr long kPrePre1 = 0;
constexpr long kPrePre2 = 4;
constexpr long kPreBytes = 6;
constexpr long kWavMode = 0;
constexpr long kWavOpt1 = 2;
constexpr long kWavOpt2 = 4;
constexpr long kWavNsta = 6;
constexpr long kWavHeaderBytes = 8;
constexpr long kStaName = 0;
constexpr long kStaNchn = 8;
constexpr long kChnName = 0;
constexpr long kChnBegSec = 8;
constexpr long kChnBegUsec = 12;
constexpr long kChnEndSec = 16;
constexpr long kChnEndUsec = 20;

static_assert(kReqHeaderBytes + kPreBytes == XFER_REQ_CONFIG_BYTES, "request layout");
static_assert(XFER_REQ_CONFIG_BYTES + kWavHeaderBytes == XFER_REQ_WAV_BYTES, "request layout");

int32_t S16(const char* p)
{
    return static_cast<int32_t>(xfer_GetU16(p));
}
int32_t S32(const char* p)
{
    return static_cast<int32_t>(xfer_GetU32(p));
}

double WireTime(const char* pSec, const char* pUsec)
{
    struct xfer_time t = {S32(pSec), xfer_GetU32(pUsec)};
    return xfer_dtime(&t);
}

// Reads one channel entry; the caller has checked that it is all there.
void DecodeChn(xfer_wavchn* chn, const char* p)
{
    memcpy(chn->name, p + kChnName, XFER_NAME_BYTES);
    chn->beg = WireTime(p + kChnBegSec, p + kChnBegUsec);
    chn->end = WireTime(p + kChnEndSec, p + kChnEndUsec);
}

// Reads one station entry and its channels at *pos; -1 when it runs past
// end or announces more channels than the record holds.
int DecodeSta(xfer_wavsta* sta, char** pos, const char* end)
{
    const char* p = *pos;
    if (end - p < XFER_REQ_STA_BYTES) return -1;
    memcpy(sta->name, p + kStaName, XFER_NAME_BYTES);
    sta->nchn = S16(p + kStaNchn);
    if (sta->nchn > XFER_MAX_CHN) return -1;
    p += XFER_REQ_STA_BYTES;
    if (end - p < sta->nchn * XFER_REQ_CHN_BYTES) return -1;
    for (int j = 0; j < sta->nchn; ++j, p += XFER_REQ_CHN_BYTES) DecodeChn(&sta->chn[j], p);
    *pos = const_cast<char*>(p);
    return 0;
}

}  // namespace

int xfer_DecodePreamble(xfer_preamble* pre, char** pos, const char* end, int protocol)
{
    if (protocol != XFER_PROTOCOL || end - *pos < kPreBytes) return -1;
    pre->pre1 = S32(*pos + kPrePre1);
    pre->pre2 = S16(*pos + kPrePre2);
    *pos += kPreBytes;
    return 0;
}

int xfer_DecodeWavReq(xfer_wavreq* wav, char** pos, const char* end, int protocol)
{
    if (protocol != XFER_PROTOCOL || end - *pos < kWavHeaderBytes) return -1;
    const char* p = *pos;
    wav->mode = S16(p + kWavMode);
    if (wav->mode < XFER_MIN_MODE || wav->mode > XFER_MAX_MODE) return -1;
    wav->wopt1 = S16(p + kWavOpt1);
    wav->wopt2 = S16(p + kWavOpt2);
    wav->nsta = S16(p + kWavNsta);
    if (wav->nsta > XFER_MAX_STA) return -1;
    *pos += kWavHeaderBytes;
    for (int i = 0; i < wav->nsta; ++i) {
        if (DecodeSta(&wav->sta[i], pos, end) != 0) return -1;
    }
    return 0;
}

int xfer_DecodeReq(xfer_req* req, char* buf, long len)
{
    if (buf == nullptr || len < kReqHeaderBytes) return -1;
    req->protocol = S16(buf + kReqProtocol);
    req->type = S32(buf + kReqType);
    req->timeout = S16(buf + kReqTimeout);
    req->opt1 = S32(buf + kReqOpt1);
    req->opt2 = S32(buf + kReqOpt2);
    if (req->timeout < XFER_MIN_TIMEOUT) req->timeout = XFER_MIN_TIMEOUT;
    if (req->protocol != XFER_PROTOCOL) return -1;
    char* pos = buf + kReqHeaderBytes;
    const char* end = buf + len;
    const int rc = xfer_DecodePreamble(&req->preamble, &pos, end, req->protocol);
    if (rc != 0) return rc;
    if (req->type == XFER_REQ_CONFIG) return 0;
    if (req->type == XFER_REQ_WAVEFORM) return xfer_DecodeWavReq(&req->wav, &pos, end, req->protocol);
    return -1;
}

// ---- Configuration payload -------------------------------------------------
//
// Header:          0 format (u16), 2 order (u32), 6 nsta (u16), 8 stations.
// Station record:  0 name[8], 8 lat, 12 lon, 16 elev, 20 depth (each scaled
//                  by 1e6), 24 nchn (u16), 26 its channel records.
// Channel record:  0 name[8], 8 label[8], 16 smpsize (u16), 18 order (u32),
//                  22 smpint*1e6, 26 calibration multiplier M, 30 calib*M,
//                  34 calper*1e5, 38 aux1*1e6, 42 aux2*1e6, 46 beg sec,
//                  50 beg usec, 54 end sec, 58 end usec (u32 each);
//                  format 2 adds 62 ext1, 64 ext2, 66 ext3 (u16),
//                  68 ext4, 72 ext5, 76 ext6 (u32).
// A scaled float is xfer_Trunc32(value * K), sent as u32.

namespace {

constexpr long kCnfFormat = 0;
constexpr long kCnfOrder = 2;
constexpr long kCnfNsta = 6;
constexpr long kStaCnfName = 0;
constexpr long kStaCnfLat = 8;
constexpr long kStaCnfLon = 12;
constexpr long kStaCnfElev = 16;
constexpr long kStaCnfDepth = 20;
constexpr long kStaCnfNchn = 24;
constexpr long kChnCnfName = 0;
constexpr long kChnCnfLabel = 8;
constexpr long kChnCnfSmpsize = 16;
constexpr long kChnCnfOrder = 18;
constexpr long kChnCnfSmpint = 22;
constexpr long kChnCnfMult = 26;
constexpr long kChnCnfCalib = 30;
constexpr long kChnCnfCalper = 34;
constexpr long kChnCnfAux1 = 38;
constexpr long kChnCnfAux2 = 42;
constexpr long kChnCnfBegSec = 46;
constexpr long kChnCnfBegUsec = 50;
constexpr long kChnCnfEndSec = 54;
constexpr long kChnCnfEndUsec = 58;
constexpr long kChnCnfExt1 = 62;
constexpr long kChnCnfExt2 = 64;
constexpr long kChnCnfExt3 = 66;
constexpr long kChnCnfExt4 = 68;
constexpr long kChnCnfExt5 = 72;
constexpr long kChnCnfExt6 = 76;
constexpr long kFormatBytes = 2;

constexpr long double kScaleMicro = 1000000.0L;  // coordinates, interval, aux values
constexpr long double kScaleCalper = 100000.0L;  // calibration period

bool IsCnfFormat(int format)
{
    return format == XFER_CNF_FORMAT1 || format == XFER_CNF_FORMAT2;
}

long ChnBytes(int format)
{
    return format == XFER_CNF_FORMAT2 ? XFER_CNF_CHN2_BYTES : XFER_CNF_CHN1_BYTES;
}

void PutScaled(char* p, float v, long double k)
{
    xfer_PutU32(p, xfer_Trunc32(static_cast<long double>(v) * k));
}

void PutTime(char* pSec, char* pUsec, double t)
{
    const struct xfer_time w = xfer_time(t);
    xfer_PutU32(pSec, static_cast<uint32_t>(w.sec));
    xfer_PutU32(pUsec, w.usec);
}

// The multiplier M carries calib's sign and as many decimal places as fit
// comfortably in 32 bits, so calib * M is never negative short of wrapping.
int32_t CalibMultiplier(float calib)
{
    const int32_t s = calib < 0 ? -1 : 1;
    const float a = static_cast<float>(s * calib);
    int32_t p = 1;  // also for NaN, which fails every test
    if (a < 1e3f)
        p = 1000000;
    else if (a < 1e4f)
        p = 100000;
    else if (a < 1e5f)
        p = 10000;
    else if (a < 1e6f)
        p = 1000;
    else if (a < 1e7f)
        p = 100;
    else if (a < 1e8f)
        p = 10;
    return s * p;
}

// The fields both channel layouts share.
template <class C>
void PutChnCommon(char* p, const C* c)
{
    memcpy(p + kChnCnfName, c->name, XFER_NAME_BYTES);
    memcpy(p + kChnCnfLabel, c->label, XFER_NAME_BYTES);
    xfer_PutU16(p + kChnCnfSmpsize, static_cast<uint32_t>(c->smpsize));
    xfer_PutU32(p + kChnCnfOrder, static_cast<uint32_t>(c->order));
    PutScaled(p + kChnCnfSmpint, c->smpint, kScaleMicro);
    const int32_t m = CalibMultiplier(c->calib);
    xfer_PutU32(p + kChnCnfMult, static_cast<uint32_t>(m));
    PutScaled(p + kChnCnfCalib, c->calib, m);
    PutScaled(p + kChnCnfCalper, c->calper, kScaleCalper);
    PutScaled(p + kChnCnfAux1, c->aux1, kScaleMicro);
    PutScaled(p + kChnCnfAux2, c->aux2, kScaleMicro);
    PutTime(p + kChnCnfBegSec, p + kChnCnfBegUsec, c->beg);
    PutTime(p + kChnCnfEndSec, p + kChnCnfEndUsec, c->end);
}

void PutChnExt(char* p, const xfer_chncnf2* c)
{
    xfer_PutU16(p + kChnCnfExt1, static_cast<uint32_t>(c->ext1));
    xfer_PutU16(p + kChnCnfExt2, static_cast<uint32_t>(c->ext2));
    xfer_PutU16(p + kChnCnfExt3, static_cast<uint32_t>(c->ext3));
    xfer_PutU32(p + kChnCnfExt4, static_cast<uint32_t>(c->ext4));
    xfer_PutU32(p + kChnCnfExt5, static_cast<uint32_t>(c->ext5));
    xfer_PutU32(p + kChnCnfExt6, static_cast<uint32_t>(c->ext6));
}

// Bytes of one station record with its channels, -1 for a channel count
// outside the record's room.
long StaBytes(int32_t nchn, int format)
{
    if (nchn < 0 || nchn > XFER_MAX_CHN) return -1;
    return XFER_CNF_STA_BYTES + nchn * ChnBytes(format);
}

template <class S>
long PutSta(char* buf, S* sta, int format, long size)
{
    const long need = StaBytes(sta->nchn, format);
    if (need < 0 || need > size) return -1;
    memcpy(buf + kStaCnfName, sta->name, XFER_NAME_BYTES);
    PutScaled(buf + kStaCnfLat, sta->lat, kScaleMicro);
    PutScaled(buf + kStaCnfLon, sta->lon, kScaleMicro);
    PutScaled(buf + kStaCnfElev, sta->elev, kScaleMicro);
    PutScaled(buf + kStaCnfDepth, sta->depth, kScaleMicro);
    xfer_PutU16(buf + kStaCnfNchn, static_cast<uint32_t>(sta->nchn));
    long n = XFER_CNF_STA_BYTES;
    for (int j = 0; j < sta->nchn; ++j) n += xfer_EncodeChnCnf(buf + n, &sta->chn[j], format, size - n);
    return n;
}

}  // namespace

long xfer_CnfPayloadSize(const xfer_cnf* cnf)
{
    if (!IsCnfFormat(cnf->format) || cnf->nsta < 0 || cnf->nsta > XFER_MAX_STA) return -1;
    long total = XFER_CNF_HEADER_BYTES;
    for (int i = 0; i < cnf->nsta; ++i) {
        const int32_t nchn = cnf->format == XFER_CNF_FORMAT1 ? cnf->sta.s1[i].nchn : cnf->sta.s2[i].nchn;
        const long n = StaBytes(nchn, cnf->format);
        if (n < 0) return -1;
        total += n;
    }
    return total;
}

long xfer_EncodeChnCnf(char* buf, void* chn, int format, long size)
{
    if (!IsCnfFormat(format) || size < ChnBytes(format)) return -1;
    if (format == XFER_CNF_FORMAT1) {
        PutChnCommon(buf, static_cast<const xfer_chncnf1*>(chn));
        return XFER_CNF_CHN1_BYTES;
    }
    const xfer_chncnf2* c2 = static_cast<const xfer_chncnf2*>(chn);
    PutChnCommon(buf, c2);
    PutChnExt(buf, c2);
    return XFER_CNF_CHN2_BYTES;
}

long xfer_EncodeStaCnf(char* buf, void* sta, int format, long size)
{
    if (format == XFER_CNF_FORMAT1) return PutSta(buf, static_cast<xfer_stacnf1*>(sta), format, size);
    if (format == XFER_CNF_FORMAT2) return PutSta(buf, static_cast<xfer_stacnf2*>(sta), format, size);
    return -1;
}

// The whole size is checked first, so a payload that would not fit leaves
// nothing but (at most) the format bytes behind.
long xfer_EncodeCnf(char* buf, xfer_cnf* cnf, long size)
{
    if (size < kFormatBytes) return -1;
    xfer_PutU16(buf + kCnfFormat, static_cast<uint32_t>(cnf->format));
    const long total = xfer_CnfPayloadSize(cnf);
    if (total < 0 || total > size) return -1;
    xfer_PutU32(buf + kCnfOrder, static_cast<uint32_t>(cnf->order));
    xfer_PutU16(buf + kCnfNsta, static_cast<uint32_t>(cnf->nsta));
    long n = XFER_CNF_HEADER_BYTES;
    for (int i = 0; i < cnf->nsta; ++i) {
        void* sta = cnf->format == XFER_CNF_FORMAT1 ? static_cast<void*>(&cnf->sta.s1[i])
                                                    : static_cast<void*>(&cnf->sta.s2[i]);
        n += xfer_EncodeStaCnf(buf + n, sta, cnf->format, size - n);
    }
    return n;
}

// ---- Waveform packet payload ---------------------------------------------
//
// Format 1:  0 format (u16) = 1, 2 sta (u16), 4 chn (u16), 6 tstart sec
//            (u32), 10 tstart usec (u32), 14 newblk (u16), 16 comp (u16),
//            18 nsamp (u32), 22 nbyte (u32), 26 nbyte data bytes as they are.
// Format 3:  0 format (u16) = 3, 2 nbyte (u32), 6 nbyte data bytes.

namespace {

constexpr long kWavFormat = 0;
constexpr long kWav1Sta = 2;
constexpr long kWav1Chn = 4;
constexpr long kWav1Sec = 6;
constexpr long kWav1Usec = 10;
constexpr long kWav1Newblk = 14;
constexpr long kWav1Comp = 16;
constexpr long kWav1Nsamp = 18;
constexpr long kWav1Nbyte = 22;
constexpr long kWav1Data = 26;
constexpr long kWav3Nbyte = 2;
constexpr long kWav3Data = 6;
static_assert(kWav1Data == XFER_WAV1_HEADER_BYTES && kWav3Data == XFER_WAV3_HEADER_BYTES, "packet layout");

// Packet formats that pass the compressor untouched.
constexpr int kWavFormat2 = 2;
constexpr int kWavFormat5 = 5;

constexpr int kCompRaw = 0;
constexpr int kCompDiff = 1;

long EncodeWav1(char* buf, const xfer_wav1* w)
{
    xfer_PutU16(buf + kWav1Sta, static_cast<uint32_t>(w->sta));
    xfer_PutU16(buf + kWav1Chn, static_cast<uint32_t>(w->chn));
    PutTime(buf + kWav1Sec, buf + kWav1Usec, w->tstart);
    xfer_PutU16(buf + kWav1Newblk, static_cast<uint32_t>(w->newblk));
    xfer_PutU16(buf + kWav1Comp, static_cast<uint32_t>(w->comp));
    xfer_PutU32(buf + kWav1Nsamp, static_cast<uint32_t>(w->nsamp));
    xfer_PutU32(buf + kWav1Nbyte, static_cast<uint32_t>(w->nbyte));
    if (w->nbyte < 0 || w->nbyte > XFER_MAX_DATA_BYTES) return -1;
    memcpy(buf + kWav1Data, w->data, w->nbyte);
    return kWav1Data + w->nbyte;
}

long EncodeWav3(char* buf, const xfer_wav3* w)
{
    xfer_PutU32(buf + kWav3Nbyte, static_cast<uint32_t>(w->nbyte));
    if (w->nbyte < 0 || w->nbyte > XFER_MAX_DATA_BYTES) return -1;
    memcpy(buf + kWav3Data, w->data, w->nbyte);
    return kWav3Data + w->nbyte;
}

// The channel record a packet refers to, as its sample size and byte-order
// code; false when the configuration has no such channel.
bool FindChannel(const xfer_cnf* cnf, int32_t sta, int32_t chn, int32_t* smpsize, int32_t* order)
{
    if (!IsCnfFormat(cnf->format) || sta < 0 || sta >= cnf->nsta || sta >= XFER_MAX_STA) return false;
    const int32_t nchn = cnf->format == XFER_CNF_FORMAT1 ? cnf->sta.s1[sta].nchn : cnf->sta.s2[sta].nchn;
    if (chn < 0 || chn >= nchn || chn >= XFER_MAX_CHN) return false;
    if (cnf->format == XFER_CNF_FORMAT1) {
        *smpsize = cnf->sta.s1[sta].chn[chn].smpsize;
        *order = cnf->sta.s1[sta].chn[chn].order;
    } else {
        *smpsize = cnf->sta.s2[sta].chn[chn].smpsize;
        *order = cnf->sta.s2[sta].chn[chn].order;
    }
    return true;
}

// Codes the packet's samples (made host order in a scratch copy) and keeps
// the code only when it is strictly shorter than the raw bytes: the coder's
// bound of nbyte - 1 stops it as soon as it would not pay.
void CompressSamples(xfer_wav1* w, int32_t smpsize, int32_t order)
{
    union {
        int16_t s[XFER_DATA_AREA_BYTES / sizeof(int16_t)];
        int32_t l[XFER_DATA_AREA_BYTES / sizeof(int32_t)];
    } samples;
    char code[XFER_DATA_AREA_BYTES];
    const bool bSwap = order != util_order();
    long r;
    if (smpsize == 2) {
        memcpy(samples.s, w->data, w->nbyte);
        if (bSwap) util_sswap(samples.s, w->nsamp);
        r = util_scomp(code, samples.s, w->nsamp, w->nbyte - 1);
    } else {
        memcpy(samples.l, w->data, w->nbyte);
        if (bSwap) util_lswap(samples.l, w->nsamp);
        r = util_lcomp(code, samples.l, w->nsamp, w->nbyte - 1);
    }
    if (r > 0 && r < w->nbyte) {
        memcpy(w->data, code, r);
        w->nbyte = static_cast<int32_t>(r);
    } else {
        w->comp = kCompRaw;
    }
}

}  // namespace

int Xfer_Compress(xfer_cnf* cnf, xfer_wav* wav)
{
    if (wav->format == kWavFormat2 || wav->format == XFER_WAV_FORMAT3 || wav->format == kWavFormat5) return 0;
    if (wav->format != XFER_WAV_FORMAT1) return -1;
    xfer_wav1* w = &wav->w1;
    if (w->comp == kCompRaw) return 0;
    int32_t smpsize = 0, order = 0;
    if (!FindChannel(cnf, w->sta, w->chn, &smpsize, &order)) return -1;
    // nsamp 0 never reaches the division; nbyte beyond the data area would
    // overrun the scratch copies.
    if (w->nsamp <= 0 || w->nbyte < 0 || w->nbyte > XFER_DATA_AREA_BYTES) return -1;
    if (smpsize != w->nbyte / w->nsamp || (smpsize != 2 && smpsize != 4)) return -1;
    if (w->comp == kCompDiff)
        CompressSamples(w, smpsize, order);
    else
        w->comp = kCompRaw;
    return 0;
}

long xfer_EncodeWav(char* buf, xfer_wav* wav)
{
    xfer_PutU16(buf + kWavFormat, static_cast<uint32_t>(wav->format));
    if (wav->format == XFER_WAV_FORMAT1) return EncodeWav1(buf, &wav->w1);
    if (wav->format == XFER_WAV_FORMAT3) return EncodeWav3(buf, &wav->w3);
    return -1;
}
