#!/usr/bin/env python3
"""StationXML of a network for bench/stationxml.sh: N stations of network
XX (S0001...), each with HHZ, HHN and HHE at location 00, one open epoch,
and a full response (a poles-and-zeros sensor, the digitiser, a FIR filter
of 64 coefficients) of about 7 KB.

usage: stationxml_gen.py N OUT.xml          one file
       stationxml_gen.py N OUTDIR --split   one file per station
"""
import os
import sys

FIR_TAPS = 64  # coefficients of the last stage


def response(sens):
    taps = "".join(
        f'            <NumeratorCoefficient i="{i}">{1.0 / FIR_TAPS:.6e}</NumeratorCoefficient>\n'
        for i in range(FIR_TAPS))
    poles = "".join(
        f'            <Pole number="{i + 2}"><Real>{-0.037 * (i + 1):.4f}</Real>'
        f'<Imaginary>{0.037 * (-1) ** i:.4f}</Imaginary></Pole>\n' for i in range(5))
    return f"""        <Response>
          <InstrumentSensitivity>
            <Value>{sens:.6e}</Value><Frequency>1.0</Frequency>
            <InputUnits><Name>M/S</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>
          </InstrumentSensitivity>
          <Stage number="1">
            <PolesZeros>
            <InputUnits><Name>M/S</Name></InputUnits><OutputUnits><Name>V</Name></OutputUnits>
            <PzTransferFunctionType>LAPLACE (RADIANS/SECOND)</PzTransferFunctionType>
            <NormalizationFactor>1.0</NormalizationFactor><NormalizationFrequency>1.0</NormalizationFrequency>
            <Zero number="0"><Real>0</Real><Imaginary>0</Imaginary></Zero>
            <Zero number="1"><Real>0</Real><Imaginary>0</Imaginary></Zero>
{poles}            </PolesZeros>
            <StageGain><Value>1500</Value><Frequency>1.0</Frequency></StageGain>
          </Stage>
          <Stage number="2">
            <Coefficients>
            <InputUnits><Name>V</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>
            <CfTransferFunctionType>DIGITAL</CfTransferFunctionType><Numerator>1.0</Numerator>
            </Coefficients>
            <Decimation><InputSampleRate>100</InputSampleRate><Factor>1</Factor><Offset>0</Offset>
            <Delay>0</Delay><Correction>0</Correction></Decimation>
            <StageGain><Value>{sens / 1500:.6e}</Value><Frequency>1.0</Frequency></StageGain>
          </Stage>
          <Stage number="3">
            <FIR>
            <InputUnits><Name>COUNTS</Name></InputUnits><OutputUnits><Name>COUNTS</Name></OutputUnits>
            <Symmetry>NONE</Symmetry>
{taps}            </FIR>
            <Decimation><InputSampleRate>100</InputSampleRate><Factor>1</Factor><Offset>0</Offset>
            <Delay>0.3</Delay><Correction>0.3</Correction></Decimation>
            <StageGain><Value>1</Value><Frequency>1.0</Frequency></StageGain>
          </Stage>
        </Response>
"""


def station(i):
    lat, lon = -60 + (i * 0.23) % 120, -170 + (i * 0.71) % 340
    chans = ""
    for code, az, dip in (("HHZ", 0, -90), ("HHN", 0, 0), ("HHE", 90, 0)):
        chans += f"""      <Channel code="{code}" locationCode="00" startDate="2020-01-01T00:00:00Z">
        <Latitude>{lat:.4f}</Latitude><Longitude>{lon:.4f}</Longitude><Elevation>100</Elevation>
        <Depth>0</Depth><Azimuth>{az}</Azimuth><Dip>{dip}</Dip><SampleRate>100</SampleRate>
{response(6.0e8 + i)}      </Channel>
"""
    return f"""    <Station code="S{i:04d}" startDate="2020-01-01T00:00:00Z">
      <Latitude>{lat:.4f}</Latitude><Longitude>{lon:.4f}</Longitude><Elevation>100</Elevation>
      <Site><Name>Site {i}</Name></Site>
{chans}    </Station>
"""


def document(stations):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<FDSNStationXML xmlns="http://www.fdsn.org/xml/station/1" schemaVersion="1.2">\n'
            '  <Source>rurerorov bench</Source><Created>2024-01-01T00:00:00Z</Created>\n'
            '  <Network code="XX" startDate="2020-01-01T00:00:00Z">\n' + "".join(stations) +
            '  </Network>\n</FDSNStationXML>\n')


def main():
    n, out = int(sys.argv[1]), sys.argv[2]
    if len(sys.argv) > 3 and sys.argv[3] == "--split":
        os.makedirs(out, exist_ok=True)
        for i in range(1, n + 1):
            with open(os.path.join(out, f"XX.S{i:04d}.xml"), "w") as f:
                f.write(document([station(i)]))
    else:
        with open(out, "w") as f:
            f.write(document([station(i) for i in range(1, n + 1)]))


main()
