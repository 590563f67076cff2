#include "protocol/server.h"

#include <cstring>

#include "protocol/compress.h"
#include "protocol/layout.h"
#include "protocol/swap.h"

// Every offset below comes from protocol/layout.h, which holds the byte
// tables of all three messages.

// ---- Request payload ----------------------------------------------------

namespace {

// The decoders below take the request part by part, each from its own
// start; these are the preamble's and the waveform part's fields counted
// from there.
constexpr long kPrePre1 = XFER_REQ_OFF_PRE1 - XFER_REQ_HEADER_BYTES;
constexpr long kPrePre2 = XFER_REQ_OFF_PRE2 - XFER_REQ_HEADER_BYTES;
constexpr long kWavMode = XFER_REQ_OFF_MODE - XFER_REQ_CONFIG_BYTES;
constexpr long kWavOpt1 = XFER_REQ_OFF_WOPT1 - XFER_REQ_CONFIG_BYTES;
constexpr long kWavOpt2 = XFER_REQ_OFF_WOPT2 - XFER_REQ_CONFIG_BYTES;
constexpr long kWavNsta = XFER_REQ_OFF_NSTA - XFER_REQ_CONFIG_BYTES;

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
    memcpy(chn->name, p + XFER_REQ_CHN_OFF_NAME, XFER_NAME_BYTES);
    chn->beg = WireTime(p + XFER_REQ_CHN_OFF_BEG_SEC, p + XFER_REQ_CHN_OFF_BEG_USEC);
    chn->end = WireTime(p + XFER_REQ_CHN_OFF_END_SEC, p + XFER_REQ_CHN_OFF_END_USEC);
}

// Reads one station entry and its channels at *pos; -1 when it runs past
// end or announces more channels than the record holds.
int DecodeSta(xfer_wavsta* sta, char** pos, const char* end)
{
    const char* p = *pos;
    if (end - p < XFER_REQ_STA_BYTES) return -1;
    memcpy(sta->name, p + XFER_REQ_STA_OFF_NAME, XFER_NAME_BYTES);
    sta->nchn = S16(p + XFER_REQ_STA_OFF_NCHN);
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
    if (protocol != XFER_PROTOCOL || end - *pos < XFER_REQ_PRE_BYTES) return -1;
    pre->pre1 = S32(*pos + kPrePre1);
    pre->pre2 = S16(*pos + kPrePre2);
    *pos += XFER_REQ_PRE_BYTES;
    return 0;
}

int xfer_DecodeWavReq(xfer_wavreq* wav, char** pos, const char* end, int protocol)
{
    if (protocol != XFER_PROTOCOL || end - *pos < XFER_REQ_WAVHDR_BYTES) return -1;
    const char* p = *pos;
    wav->mode = S16(p + kWavMode);
    if (wav->mode < XFER_MIN_MODE || wav->mode > XFER_MAX_MODE) return -1;
    wav->wopt1 = S16(p + kWavOpt1);
    wav->wopt2 = S16(p + kWavOpt2);
    wav->nsta = S16(p + kWavNsta);
    if (wav->nsta > XFER_MAX_STA) return -1;
    *pos += XFER_REQ_WAVHDR_BYTES;
    for (int i = 0; i < wav->nsta; ++i) {
        if (DecodeSta(&wav->sta[i], pos, end) != 0) return -1;
    }
    return 0;
}

int xfer_DecodeReq(xfer_req* req, char* buf, long len)
{
    if (buf == nullptr || len < XFER_REQ_HEADER_BYTES) return -1;
    req->protocol = S16(buf + XFER_REQ_OFF_PROTOCOL);
    req->type = S32(buf + XFER_REQ_OFF_TYPE);
    req->timeout = S16(buf + XFER_REQ_OFF_TIMEOUT);
    req->opt1 = S32(buf + XFER_REQ_OFF_OPT1);
    req->opt2 = S32(buf + XFER_REQ_OFF_OPT2);
    if (req->timeout < XFER_MIN_TIMEOUT) req->timeout = XFER_MIN_TIMEOUT;
    if (req->protocol != XFER_PROTOCOL) return -1;
    char* pos = buf + XFER_REQ_HEADER_BYTES;
    const char* end = buf + len;
    const int rc = xfer_DecodePreamble(&req->preamble, &pos, end, req->protocol);
    if (rc != 0) return rc;
    if (req->type == XFER_REQ_CONFIG) return 0;
    if (req->type == XFER_REQ_WAVEFORM) return xfer_DecodeWavReq(&req->wav, &pos, end, req->protocol);
    return -1;
}

// ---- Configuration payload ----------------------------------------------

namespace {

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
    memcpy(p + XFER_CNF_CHN_OFF_NAME, c->name, XFER_NAME_BYTES);
    memcpy(p + XFER_CNF_CHN_OFF_LABEL, c->label, XFER_NAME_BYTES);
    xfer_PutU16(p + XFER_CNF_CHN_OFF_SMPSIZE, static_cast<uint32_t>(c->smpsize));
    xfer_PutU32(p + XFER_CNF_CHN_OFF_ORDER, static_cast<uint32_t>(c->order));
    PutScaled(p + XFER_CNF_CHN_OFF_SMPINT, c->smpint, XFER_CNF_SCALE_MICRO);
    const int32_t m = CalibMultiplier(c->calib);
    xfer_PutU32(p + XFER_CNF_CHN_OFF_MULT, static_cast<uint32_t>(m));
    PutScaled(p + XFER_CNF_CHN_OFF_CALIB, c->calib, m);
    PutScaled(p + XFER_CNF_CHN_OFF_CALPER, c->calper, XFER_CNF_SCALE_CALPER);
    PutScaled(p + XFER_CNF_CHN_OFF_AUX1, c->aux1, XFER_CNF_SCALE_MICRO);
    PutScaled(p + XFER_CNF_CHN_OFF_AUX2, c->aux2, XFER_CNF_SCALE_MICRO);
    PutTime(p + XFER_CNF_CHN_OFF_BEG_SEC, p + XFER_CNF_CHN_OFF_BEG_USEC, c->beg);
    PutTime(p + XFER_CNF_CHN_OFF_END_SEC, p + XFER_CNF_CHN_OFF_END_USEC, c->end);
}

void PutChnExt(char* p, const xfer_chncnf2* c)
{
    xfer_PutU16(p + XFER_CNF_CHN_OFF_EXT1, static_cast<uint32_t>(c->ext1));
    xfer_PutU16(p + XFER_CNF_CHN_OFF_EXT2, static_cast<uint32_t>(c->ext2));
    xfer_PutU16(p + XFER_CNF_CHN_OFF_EXT3, static_cast<uint32_t>(c->ext3));
    xfer_PutU32(p + XFER_CNF_CHN_OFF_EXT4, static_cast<uint32_t>(c->ext4));
    xfer_PutU32(p + XFER_CNF_CHN_OFF_EXT5, static_cast<uint32_t>(c->ext5));
    xfer_PutU32(p + XFER_CNF_CHN_OFF_EXT6, static_cast<uint32_t>(c->ext6));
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
    memcpy(buf + XFER_CNF_STA_OFF_NAME, sta->name, XFER_NAME_BYTES);
    PutScaled(buf + XFER_CNF_STA_OFF_LAT, sta->lat, XFER_CNF_SCALE_MICRO);
    PutScaled(buf + XFER_CNF_STA_OFF_LON, sta->lon, XFER_CNF_SCALE_MICRO);
    PutScaled(buf + XFER_CNF_STA_OFF_ELEV, sta->elev, XFER_CNF_SCALE_MICRO);
    PutScaled(buf + XFER_CNF_STA_OFF_DEPTH, sta->depth, XFER_CNF_SCALE_MICRO);
    xfer_PutU16(buf + XFER_CNF_STA_OFF_NCHN, static_cast<uint32_t>(sta->nchn));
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
    if (size < XFER_CNF_FORMAT_FIELD_BYTES) return -1;
    xfer_PutU16(buf + XFER_CNF_OFF_FORMAT, static_cast<uint32_t>(cnf->format));
    const long total = xfer_CnfPayloadSize(cnf);
    if (total < 0 || total > size) return -1;
    xfer_PutU32(buf + XFER_CNF_OFF_ORDER, static_cast<uint32_t>(cnf->order));
    xfer_PutU16(buf + XFER_CNF_OFF_NSTA, static_cast<uint32_t>(cnf->nsta));
    long n = XFER_CNF_HEADER_BYTES;
    for (int i = 0; i < cnf->nsta; ++i) {
        void* sta = cnf->format == XFER_CNF_FORMAT1 ? static_cast<void*>(&cnf->sta.s1[i])
                                                    : static_cast<void*>(&cnf->sta.s2[i]);
        n += xfer_EncodeStaCnf(buf + n, sta, cnf->format, size - n);
    }
    return n;
}

// ---- Waveform packet payload --------------------------------------------

namespace {

// Packet formats that pass the compressor untouched.
constexpr int kWavFormat2 = 2;
constexpr int kWavFormat5 = 5;

constexpr int kCompRaw = 0;
constexpr int kCompDiff = 1;

long EncodeWav1(char* buf, const xfer_wav1* w)
{
    xfer_PutU16(buf + XFER_WAV1_OFF_STA, static_cast<uint32_t>(w->sta));
    xfer_PutU16(buf + XFER_WAV1_OFF_CHN, static_cast<uint32_t>(w->chn));
    PutTime(buf + XFER_WAV1_OFF_SEC, buf + XFER_WAV1_OFF_USEC, w->tstart);
    xfer_PutU16(buf + XFER_WAV1_OFF_NEWBLK, static_cast<uint32_t>(w->newblk));
    xfer_PutU16(buf + XFER_WAV1_OFF_COMP, static_cast<uint32_t>(w->comp));
    xfer_PutU32(buf + XFER_WAV1_OFF_NSAMP, static_cast<uint32_t>(w->nsamp));
    xfer_PutU32(buf + XFER_WAV1_OFF_NBYTE, static_cast<uint32_t>(w->nbyte));
    if (w->nbyte < 0 || w->nbyte > XFER_MAX_DATA_BYTES) return -1;
    memcpy(buf + XFER_WAV1_OFF_DATA, w->data, w->nbyte);
    return XFER_WAV1_OFF_DATA + w->nbyte;
}

long EncodeWav3(char* buf, const xfer_wav3* w)
{
    xfer_PutU32(buf + XFER_WAV3_OFF_NBYTE, static_cast<uint32_t>(w->nbyte));
    if (w->nbyte < 0 || w->nbyte > XFER_MAX_DATA_BYTES) return -1;
    memcpy(buf + XFER_WAV3_OFF_DATA, w->data, w->nbyte);
    return XFER_WAV3_OFF_DATA + w->nbyte;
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
// the code only when it is strictly shorter than the raw bytes. The coder
// gets the whole scratch area, which lets it skip its per-value bound tests
// whenever a packet's worst case fits (always, for packets of the server).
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
        r = util_scomp(code, samples.s, w->nsamp, sizeof code);
    } else {
        memcpy(samples.l, w->data, w->nbyte);
        if (bSwap) util_lswap(samples.l, w->nsamp);
        r = util_lcomp(code, samples.l, w->nsamp, sizeof code);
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
    xfer_PutU16(buf + XFER_WAV_OFF_FORMAT, static_cast<uint32_t>(wav->format));
    if (wav->format == XFER_WAV_FORMAT1) return EncodeWav1(buf, &wav->w1);
    if (wav->format == XFER_WAV_FORMAT3) return EncodeWav3(buf, &wav->w3);
    return -1;
}
