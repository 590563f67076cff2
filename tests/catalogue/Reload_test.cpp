// Reloading the catalogue: a new station and channel come in and are named
// in the log line; a copy taken before keeps what it had; a reload that
// cannot read the database keeps the old catalogue.
#include "catalogue/Reload.h"

#include <gtest/gtest.h>

#include "fixtures/db/EngineTest.h"

namespace {

class ReloadTest : public EngineTest {};

TEST_P(ReloadTest, NewStationsComeInAndAFailedReloadKeepsTheOldCatalogue)
{
    db->AddSite("AAA", 45.5, 7.5, 300);
    db->AddSiteChan("AAA", std::string("BHZ"), 40.0);
    std::shared_ptr<CStaInfo> pFirst(new CStaInfo);
    pFirst->SetHDBC(hDBC);
    pFirst->SetDataDir("/data");
    LoadStationsFromList(*pFirst, "AAA");
    CatalogueInstall(pFirst);

    CStaInfo inFlight;  // what a reply started before the reload holds
    inFlight = *CatalogueInUse();
    db->AddSite("BBB", 46.0, 8.0, 500);
    db->AddSiteChan("BBB", std::string("HHZ"), 100.0);
    db->AddSiteChan("AAA", std::string("BHN"), 40.0);
    std::string strWhat;
    ASSERT_TRUE(CatalogueReload("AAA,BBB", &strWhat)) << strWhat;
    EXPECT_EQ(strWhat, "stations added: BBB; channels added: AAA.BHN, BBB.HHZ");
    std::shared_ptr<const CStaInfo> pNow = CatalogueInUse();
    EXPECT_NE(pNow->FindSta("BBB"), nullptr);
    EXPECT_STREQ(pNow->strDataDir, "/data");
    EXPECT_EQ(pNow->GetDatabaseHDBC(), hDBC);
    EXPECT_EQ(inFlight.FindSta("BBB"), nullptr);
    ASSERT_TRUE(CatalogueReload("AAA,BBB", &strWhat));
    EXPECT_EQ(strWhat, "no change");
    pNow = CatalogueInUse();

    db->Exec("drop table sitechan");
    EXPECT_FALSE(CatalogueReload("AAA", &strWhat));
    EXPECT_EQ(strWhat, "the database could not be read");
    EXPECT_EQ(CatalogueInUse(), pNow);
    CatalogueInstall(nullptr);
}

RR_INSTANTIATE_ENGINES(ReloadTest);

}  // namespace
