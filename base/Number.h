// Numbers read from text that people type: settings, options, addresses,
// query parameters. One grammar for all of them: plain decimal notation.
// strtod and strtol alone would also take blanks in front, hex floats
// (0x1p3), inf and nan, and stop silently at text they cannot read.
//
// Thread-safety: any thread; no state. The C locale's decimal point ('.') is
// assumed, as the programs never change the locale.
#ifndef RR_BASE_NUMBER_H
#define RR_BASE_NUMBER_H

#include <string>

// Reads the whole of psz as a decimal number: an optional sign, digits with
// at most one point (one digit at least, on either side), and an optional
// exponent (e or E, an optional sign, digits). True with *pd set; false with
// *pd untouched for anything else: a null or empty text, a blank anywhere, a
// hex float, inf, nan, text after the number, or a value beyond a double's
// range.
bool util_ReadDecimal(const char* psz, double* pd);
bool util_ReadDecimal(const std::string& str, double* pd);

// Reads the whole of psz as a whole decimal number, an optional sign and
// digits, within nMin..nMax. True with *pn set; false with *pn untouched
// otherwise (a null or empty text, a blank, a point, text after the digits,
// a value out of the range).
bool util_ReadWhole(const char* psz, long nMin, long nMax, long* pn);
bool util_ReadWhole(const std::string& str, long nMin, long nMax, long* pn);

#endif
