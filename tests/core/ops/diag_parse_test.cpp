// The readers of the diagnostics tests: ping statistics in both forms, df's free space, dd's
// reported rate, and the number-and-unit split.
#include <gtest/gtest.h>

#include "diag/diag.hpp"

namespace {

// Feeds literal command output to the diag parsers and compares the values or the exact error text
// they return. Most tests walk a table whose rows pair an input with its expected result, and
// print the input on failure to identify the row. The later tests cover the step after parsing,
// where numbers become a summary, a severity or a rate in MB/s, and the lookup of database engines
// by name. No test depends on another or on shared state.
TEST(PingParse, AcceptedOutputs) {
  struct Case {
    const char* text;
    std::uint32_t sent, received;
    double loss, min, avg, max;
  };
  // Expected values run min, avg, max, whatever order the text uses: the first row's Minimum 1,
  // Maximum 5, Average 2 becomes 1, 2, 5. With nothing received, a missing round-trip line is
  // accepted and the times stay 0.
  const Case cases[] = {
      {"Packets: Sent = 4, Received = 3, Lost = 1 (25% loss),\r\nMinimum = 1ms, Maximum = 5ms, Average = "
       "2ms\r\n",
       4, 3, 25, 1, 2, 5},
      {"Packets: Sent = 0, Received = 0, Lost = 0 (0% loss),\n", 0, 0, 0, 0, 0, 0},
      {"5 packets transmitted, 5 packets received, 0.0% packet loss\n"
       "round-trip min/avg/max/stddev = 14.109/15.021/16.004/0.671 ms\n",
       5, 5, 0, 14.109, 15.021, 16.004},
      {"PING x\n5 packets transmitted, 4 received, 20% packet loss, time 4005ms\n"
       "rtt min/avg/max/mdev = 0.030/0.041/0.053/0.008 ms\n",
       5, 4, 20, 0.030, 0.041, 0.053},
      {"5 packets transmitted, 0 packets received, 100.0% packet loss\n", 5, 0, 100, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = diag::parse_ping_output(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->sent, c.sent) << c.text;
    EXPECT_EQ(r->received, c.received) << c.text;
    EXPECT_DOUBLE_EQ(r->loss_pct, c.loss) << c.text;
    EXPECT_DOUBLE_EQ(r->min_ms, c.min) << c.text;
    EXPECT_DOUBLE_EQ(r->avg_ms, c.avg) << c.text;
    EXPECT_DOUBLE_EQ(r->max_ms, c.max) << c.text;
  }
}

TEST(PingParse, RefusedOutputs) {
  // Each row after the first spoils one item and keeps those before it valid, so the message shows
  // where parsing stopped. With 1 packet received, a missing round-trip line is an error, unlike
  // the row above with none received.
  const std::pair<const char*, const char*> cases[] = {
      {"", "could not parse ping output: no statistics line found"},
      {"x packets transmitted, 1 received, 0% packet loss", "could not parse sent packet count"},
      {"5 packets transmitted, many received, 0% packet loss", "could not parse received packet count"},
      {"5 packets transmitted, 5 received, lots packet loss", "could not parse packet loss percentage"},
      {"5 packets transmitted, 1 received, 80% packet loss\n",
       "could not parse ping output: no round-trip stats line"},
      {"5 packets transmitted, 5 received, 0% packet loss\nrtt min/avg/max = 1/2 ms",
       "could not parse round-trip min/avg/max values"},
      {"5 packets transmitted, 5 received, 0% packet loss\nrtt min/avg/max = a/2/3 ms", "invalid min rtt"},
      {"5 packets transmitted, 5 received, 0% packet loss\nrtt min/avg/max = 1/b/3 ms", "invalid avg rtt"},
      {"5 packets transmitted, 5 received, 0% packet loss\nrtt min/avg/max = 1/2/c ms", "invalid max rtt"},
  };
  for (const auto& [text, message] : cases) {
    auto r = diag::parse_ping_output(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
}

TEST(PingSummary, RoundsOnlyTheSummary) {
  // A loss of 0.04 prints as "0.0%" and 12.345 as "12.3", yet severity takes the unrounded loss,
  // so a summary showing 0.0% can still be a "warn".
  models::PingResult r{"s", 5, 4, 0.04, 1, 12.345, 20};
  EXPECT_EQ(diag::ping_summary(r), "4/5 received, 0.0% loss, avg 12.3 ms");
  EXPECT_EQ(diag::ping_severity(0.04), "warn");
  EXPECT_EQ(diag::ping_severity(0), "info");
  EXPECT_EQ(diag::ping_severity(100), "error");
}

TEST(LoadParse, DfFreeKb) {
  EXPECT_EQ(diag::parse_df_free_kb("Filesystem 1024-blocks Used Available Capacity Mounted on\n"
                                   "/dev/vda 264212084 28825404 1048575 29% /\n"),
            1048575u);
  // Blank lines before the header are skipped, as is the row's indentation, and "+7" in the fourth
  // column reads as 7.
  EXPECT_EQ(diag::parse_df_free_kb("\n  \nhdr\n  tmpfs 1 2 +7 1% /tmp"), 7u);
  EXPECT_FALSE(diag::parse_df_free_kb("Filesystem 1024-blocks Used Available Capacity Mounted on\n"));
  EXPECT_FALSE(diag::parse_df_free_kb("h\n/dev/x 1 2\n"));
  // A negative figure gives no value instead of wrapping round to a huge unsigned one.
  EXPECT_FALSE(diag::parse_df_free_kb("h\n/dev/x 1 2 -3 4% /\n"));
}

TEST(LoadParse, DdThroughput) {
  // Units are decimal: 8.6 GB/s is 8600, 2 kB/s is 0.002, and 4294967296 bytes/sec divided by
  // 1000000 is 4294.967296. The printed rate is taken as it stands, not worked out from size and
  // time: 4294967296 bytes in 0.5 s would give about 8590, not 8600. MiB/s has no multiplier, so
  // that row yields nothing.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"536870912 bytes (537 MB, 512 MiB) copied, 1.23 s, 436 MB/s", 436},
      {"4294967296 bytes (4.3 GB, 4.0 GiB) copied, 0.5 s, 8.6 GB/s\n", 8600},
      {"4294967296 bytes transferred in 1.000 secs (4294967296 bytes/sec)", 4294.967296},
      {"x (750 bytes/sec)", 0.00075},
      {"536870912 bytes copied, 1 s, 512 MiB/s", std::nullopt},
      {"no report at all", std::nullopt},
      {"noise\n1 bytes copied, 1 s, 2 kB/s\n", 0.002},
  };
  for (const auto& [text, mb] : cases) {
    auto v = diag::parse_dd_throughput_mb_s(text);
    // Presence is compared first, so the value is read only when both sides have one.
    ASSERT_EQ(v.has_value(), mb.has_value()) << text;
    if (mb) {
      EXPECT_DOUBLE_EQ(*v, *mb) << text;
    }
  }
  // A split needs one well-formed number and a unit: a second dot, a missing unit or a missing
  // number each give nothing, while spaces around either part are dropped.
  EXPECT_FALSE(diag::split_num_unit("1.2.3 MB"));
  EXPECT_FALSE(diag::split_num_unit("42"));
  EXPECT_FALSE(diag::split_num_unit("MB"));
  EXPECT_EQ(diag::split_num_unit(" 7.5  GB "), (std::pair<double, std::string>{7.5, "GB"}));
  EXPECT_EQ(diag::unit_to_mb_multiplier("TB"), 1000000.0);
  EXPECT_FALSE(diag::unit_to_mb_multiplier("MiB"));
}

TEST(DbEngines, CommandsAndRefusals) {
  // The client runs up to 100 times within 30 seconds, and the first failure ends the loop with
  // exit code 1.
  EXPECT_EQ(diag::db_loop_command("redis-cli PING"),
            "timeout 30 sh -c 'i=0; while [ $i -lt 100 ]; do redis-cli PING >/dev/null 2>&1 || exit 1; "
            "i=$((i+1)); done'");
  EXPECT_EQ(diag::find_db_engine("mariadb")->client, "mysql");
  EXPECT_EQ(diag::find_db_engine("mysql")->client, "mysql");
  EXPECT_EQ(diag::find_db_engine("mongodb")->query_shown, "ping");
  EXPECT_EQ(diag::find_db_engine("redis")->query_shown, "PING");
  EXPECT_EQ(diag::find_db_engine("mssql")->label, "Microsoft SQL Server");
  // The lookup returns null both for a managed cloud engine and for a name in the wrong case;
  // db_engine_for tells the two apart by message and quotes an unknown name as given, even an
  // empty one.
  EXPECT_EQ(diag::find_db_engine("aws-rds"), nullptr);
  EXPECT_EQ(diag::find_db_engine("PostgreSQL"), nullptr);
  EXPECT_EQ(diag::db_engine_for("PostgreSQL").error().message, "unsupported database engine 'PostgreSQL'");
  EXPECT_EQ(diag::db_engine_for("").error().message, "unsupported database engine ''");
  EXPECT_TRUE(diag::db_engine_for("aws-rds").error().message.starts_with("managed cloud databases"));
  EXPECT_TRUE(diag::is_cloud_engine("cloud-other"));
  EXPECT_FALSE(diag::is_cloud_engine("redis"));
}

}  // namespace
