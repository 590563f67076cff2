// Gregorian calendar dates to and from epoch seconds (1970-01-01 00:00:00
// UTC), without leap seconds or time zones.
//
// Months 1..12, days of the month from 1, days of the year from 1
// (1 January is 1), hours 0..23, minutes 0..59, seconds with fraction.
//
// Thread-safety: pure functions; any thread.
#ifndef RR_BASE_KVXDATE_H
#define RR_BASE_KVXDATE_H

// Seconds since the epoch of the given date and time; exact for any year
// of the proleptic Gregorian calendar (earlier years included).
double etoh(int year, int month, int day, int hour, int min, float sec);

// Splits t into date and time of day. Returns 1; 0 when the day cannot be
// placed (the time of day is written, the date outputs are not).
int htoe(double t, int* year, int* month, int* day, int* hour, int* min, float* sec);

// year * 1000 + day of the year (2000061 for 1 March 2000).
int jdate(int year, int month, int day);

// 1 for a Gregorian leap year, else 0.
int isleap(int year);

// Month and day of the month of day-of-year doy. Returns 1; 0 with month
// and day 0 when doy is below 1 or past the end of the year.
int dom(int doy, int* month, int* day, int year);

#endif  // RR_BASE_KVXDATE_H
