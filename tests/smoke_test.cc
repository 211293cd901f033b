/*
 * Sends whole requests through ovProcessRequest and checks what the test host got back. Each test
 * resets the host first, then maps depot D1 to a fresh temporary directory holding project P1.
 */
#include <gtest/gtest.h>

#include "plugin/exports.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

TEST(Smoke, GetOfMissingCatalogueAnswersEmptyCatalogue) {
  ResetTestHost();
  TempDir dir;
  dir.MakeDir("P1");
  SetHostDepot("D1", dir.path());
  TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  EXPECT_TRUE(ovProcessRequest(request.block()));
  EXPECT_EQ(request.Status(), "200 OK");
  EXPECT_EQ(request.Body(), R"({"regions":[],"nextId":1})");
  EXPECT_TRUE(request.Finished());
}

TEST(Smoke, AddThenGet) {
  ResetTestHost();
  TempDir dir;
  dir.MakeDir("P1");
  SetHostDepot("D1", dir.path());
  TestRequest add("/cmd.ovx/delivery/regions/add", std::nullopt,
                  R"({"prjCode":"P1","depot":"D1","parentId":0,"region":{"name":"文件夹","dir":1}})");
  EXPECT_TRUE(ovProcessRequest(add.block()));
  // The new node takes the catalogue's nextId of 1, so the get below shows the counter at 2.
  EXPECT_EQ(add.Body(), R"({"id":1,"name":"文件夹"})");
  TestRequest get("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  ovProcessRequest(get.block());
  EXPECT_EQ(get.Body(), R"({"regions":[{"name":"文件夹","dir":1,"id":1,"nextId":1,"sub":[]}],"nextId":2})");
}
