/*
 * Exercises an embedding built-in at three depths: whole calls on JSON data and settings, the step
 * that turns settings into parameters, and the numeric stages on their own. Small helpers build
 * inputs from JSON text or fixed seeds, so a run can be compared exactly with another. The stage
 * tests follow the order of the data: a curve fit, then nearest neighbours, a weighted graph made
 * from them, and a spectral layout made from that graph. Grouped test data keeps its rows in group
 * order, and the checks on separation work out a point's group from its row number alone.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>
#include <tbb/global_control.h>
#include <thread>
#include <vector>

#include "umap/config_values.hpp"
#include "umap/embedding.hpp"
#include "vorlent/json.hpp"
#include "vorlent/umap.hpp"

namespace vorlent {
namespace {

// Bad JSON records a failure but does not stop the test, since the fatal ASSERT macros need a
// function returning void. The caller goes on with a default Value.
Value json(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// Three tight groups of `per_group` points each, far apart in 4 dimensions.
Value separated_groups(std::size_t per_group, unsigned seed = 1) {
  // The generator starts afresh on each call, so equal arguments give equal rows within a run.
  // Rows come out group by group: row i belongs to group i / per_group, which the separation
  // checks rely on.
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 0.3);
  // The closest two centres, the first and second, are sqrt(20² + 5²), about 20.6, apart. With a
  // noise deviation of 0.3 per coordinate the groups cannot realistically touch.
  const double centres[3][4] = {{0, 0, 0, 0}, {20, 0, 5, 0}, {0, 25, 0, -10}};
  Array rows;
  for (const auto& c : centres)
    for (std::size_t i = 0; i < per_group; ++i) {
      Array row;
      for (double x : c) row.emplace_back(x + noise(gen));
      rows.emplace_back(std::move(row));
    }
  return Value(std::move(rows));
}

// Reads cells with as_float, so it is meant for embeddings, whose cells are floats, rather than
// for raw input that may hold integers.
std::vector<std::vector<double>> coordinates(const Value& rows) {
  std::vector<std::vector<double>> out;
  for (const Value& row : rows.as_array()) {
    std::vector<double> point;
    for (const Value& x : row.as_array()) point.push_back(x.as_float());
    out.push_back(std::move(point));
  }
  return out;
}

// The loop runs over the length of x, so y must have at least as many coordinates.
double euclidean(const std::vector<double>& x, const std::vector<double>& y) {
  double s = 0;
  for (std::size_t d = 0; d < x.size(); ++d) s += (x[d] - y[d]) * (x[d] - y[d]);
  return std::sqrt(s);
}

// Taking references lets tests pass temporaries: they live until the end of the calling
// expression, so both addresses stay valid during the call.
Value umap(const Value& data, const Value& config) { return umap_value(&data, &config); }

// ---- the built-in around the routine ----

TEST(UmapInput, RowsThatAreNotAMatrixOfNumbersGiveNull) {
  // The first case is a well-formed matrix, but its single row has no other row to be a neighbour.
  // The others are ragged, have no columns, hold text or null cells, mix rows with scalars, or are
  // not arrays of rows at all.
  for (const char* data : {R"([[1, 2]])", R"([[1, 2], [3]])", R"([[], []])", R"([[1, "2"], [3, 4]])", "5", "[]",
                           R"([1, 2])", R"([[1, 2], 3])", R"([5, [1, 2]])", R"([[1, null], [2, 3]])",
                           R"([[1, 2], [3, 4, 5]])", R"({"a": [1, 2]})"}) {
    Value v = json(data);
    EXPECT_TRUE(umap_value(&v, nullptr).is_null()) << data;
  }
  // An absent data argument is answered with null, just like a malformed one.
  EXPECT_TRUE(umap_value(nullptr, nullptr).is_null());
}

TEST(UmapOutput, RowsOfNDimFloatsInInputOrder) {
  Value data = separated_groups(5);
  for (std::size_t dims : {1u, 2u, 3u}) {
    Value out = umap(data, json(R"({"nDim": )" + std::to_string(dims) + "}"));
    // This must be fatal: the lines below call as_array, which makes sense only once the result is
    // known to be an array.
    ASSERT_TRUE(out.is_array()) << dims;
    ASSERT_EQ(out.as_array().size(), 15u);
    for (const Value& row : out.as_array()) {
      ASSERT_EQ(row.as_array().size(), dims);
      for (const Value& x : row.as_array()) EXPECT_TRUE(x.is_float() && std::isfinite(x.as_float()));
    }
  }
}

TEST(UmapOutput, TwoRowsAndMixedIntegerKindsEmbed) {
  // The cells mix a negative integer, a fraction and 2^64 - 1, which does not fit a signed 64-bit
  // integer. The k of 10 is more than two rows can supply and has to come down to 1.
  Value out = umap(json(R"([[1, -2], [3.5, 18446744073709551615]])"), json(R"({"k": 10})"));
  ASSERT_TRUE(out.is_array());
  EXPECT_EQ(out.as_array().size(), 2u);
}

// Zero is a valid unsigned integer, so it does not fall back to the default of 2 as a negative
// nDim would; the call itself has to refuse it.
TEST(UmapOutput, ZeroDimensionsGiveNull) { EXPECT_TRUE(umap(separated_groups(4), json(R"({"nDim": 0})")).is_null()); }

TEST(UmapOutput, SettingsWithoutAnyCurveGiveNull) {
  // A spread of 0 and a minimum distance of -0.1 also leave fit_curve without a result in the
  // curve test below.
  for (const char* config : {R"({"spread": 0})", R"({"spread": -1})", R"({"minDist": -0.1})"})
    EXPECT_TRUE(umap(separated_groups(4), json(config)).is_null()) << config;
}

// Identical rows, values whose squared distances overflow, and values so small
// that they vanish squared: all still embed.
TEST(UmapOutput, DegenerateButValidDataStillEmbeds) {
  // Squaring 1e300 gives 1e600, past the largest double (about 1.8e308), so it becomes infinity.
  // Squaring 1e-300 gives 1e-600, below the smallest positive double, so it becomes 0 and distinct
  // points could look identical.
  for (const char* data : {R"([[1, 1], [1, 1], [1, 1], [1, 1], [1, 1], [1, 1]])",
                           R"([[1e300, 0], [-1e300, 0], [0, 1e300], [0, -1e300], [1e299, 1e299]])",
                           R"([[1e-300, 0], [-1e-300, 0], [0, 1e-300], [0, -1e-300], [3e-301, 2e-301]])"}) {
    Value out = umap(json(data), Value());
    ASSERT_TRUE(out.is_array()) << data;
    for (const Value& row : out.as_array())
      for (const Value& x : row.as_array()) EXPECT_TRUE(x.is_float()) << data;
  }
}

// Settings at or beyond the edge of their sense still give finite rows.
TEST(UmapConfig, OddSettingsStillEmbed) {
  // With 15 rows k is at most 14, so a localConnectivity of 100 exceeds the neighbours available,
  // and an nDim of 30 asks for more dimensions than there are points.
  Value data = separated_groups(5);
  for (const char* config :
       {R"({"negSampleRate": 0})", R"({"nEpochs": 0})", R"({"nEpochs": 1})", R"({"mixWeight": 5})",
        R"({"mixWeight": -1})", R"({"localConnectivity": -2})", R"({"localConnectivity": 100})",
        R"({"localConnectivity": 2.5})", R"({"bandwidth": -1})", R"({"bandwidth": 10})", R"({"initRange": -5})",
        R"({"initRange": 0})", R"({"lr": 0})", R"({"k": 1})", R"({"nDim": 30})", R"({"minDist": 0})",
        R"({"minDist": 2.5, "spread": 1})", R"({"gamma": 0})",
        R"({"optimiser": "sgd", "negSampleRate": 0})"}) {
    Value out = umap(data, json(config));
    ASSERT_TRUE(out.is_array()) << config;
    ASSERT_EQ(out.as_array().size(), 15u) << config;
    for (const Value& row : out.as_array())
      for (const Value& x : row.as_array()) EXPECT_TRUE(x.is_float()) << config;
  }
}

TEST(UmapConfig, ConfigurationThatIsNotAnObjectMeansAllDefaults) {
  Value data = separated_groups(5);
  Value defaults = umap_value(&data, nullptr);
  ASSERT_TRUE(defaults.is_array());
  // Everything here must come out as the defaults: values that are no object, an empty object, an
  // unknown key, the default seed 42 spelled out, and seeds of the wrong kind. Both -1 and 42.0
  // count as wrong kinds because a seed has to be an unsigned integer.
  for (const char* config : {"7", "null", R"("k")", "[1]", "{}", R"({"seed": 42})", R"({"seed": -1})",
                             R"({"seed": 42.0})", R"({"unknown": 1})"})
    EXPECT_EQ(umap(data, json(config)), defaults) << config;
  // Shows that the seed does reach the result; without this the equalities above would also hold
  // if the seed were ignored.
  EXPECT_NE(umap(data, json(R"({"seed": 7})")), defaults);
}

// One row of the settings table: the JSON text, the number of data rows, which caps k, and a
// predicate on the resulting parameters.
struct ParamCase {
  const char* config;
  std::size_t rows;
  std::function<bool(const UmapParams&)> holds;
};

TEST(UmapConfig, EachKeyInOrderOfPrecedence) {
  // A setting may have several spellings with a fixed priority, whatever their order in the JSON.
  // A value of the wrong kind is skipped and the next spelling is tried: minDist "x" with min_dist
  // 0.1 gives 0.1. An accepted k is then clamped to 1..rows - 1, so 0 becomes 1 and 2^64 - 1 with
  // 100 rows becomes 99, whereas -3 and 10.0 are not unsigned integers and leave the default of
  // 15.
  const std::vector<ParamCase> cases = {
      {R"({"minDist": "x", "min_dist": 0.1})", 100, [](auto& p) { return p.min_dist == 0.1; }},
      {R"({"minDist": 0.2, "min_dist": 0.1})", 100, [](auto& p) { return p.min_dist == 0.2; }},
      {R"({"spread": 2})", 100, [](auto& p) { return p.spread == 2.0; }},
      {R"({"k": 10})", 2, [](auto& p) { return p.k == 1; }},
      {R"({"k": 10.0})", 100, [](auto& p) { return p.k == 15; }},
      {R"({"k": 0})", 100, [](auto& p) { return p.k == 1; }},
      {R"({"k": -3})", 100, [](auto& p) { return p.k == 15; }},
      {R"({})", 5, [](auto& p) { return p.k == 4; }},
      {R"({"nNeighbors": 5, "k": "x"})", 100, [](auto& p) { return p.k == 5; }},
      {R"({"k": 5, "nNeighbors": 7})", 100, [](auto& p) { return p.k == 5; }},
      {R"({"n_neighbors": 9, "nNeighbors": 8.5})", 100, [](auto& p) { return p.k == 9; }},
      {R"({"k": 18446744073709551615})", 100, [](auto& p) { return p.k == 99; }},
      {R"({"nDim": 3})", 100, [](auto& p) { return p.n_dim == 3; }},
      {R"({"n_dim": 4, "dimensions": 5})", 100, [](auto& p) { return p.n_dim == 4; }},
      {R"({"nDim": -1, "dimensions": 5})", 100, [](auto& p) { return p.n_dim == 5; }},
      {R"({"optimiser": 1, "optimizer": "sgd"})", 100, [](auto& p) { return p.optimiser == "sgd"; }},
      {R"({"optimiser": "x", "optimizer": "sgd"})", 100, [](auto& p) { return p.optimiser == "x"; }},
      {R"({"ann_type": "hnsw"})", 100, [](auto& p) { return p.ann_type == "hnsw"; }},
      {R"({"annType": "annoy", "ann_type": "hnsw"})", 100, [](auto& p) { return p.ann_type == "annoy"; }},
      {R"({"initialization": "random"})", 100, [](auto& p) { return p.initialisation == "random"; }},
      {R"({"initialisation": "Spectral"})", 100, [](auto& p) { return p.initialisation == "Spectral"; }},
      {R"({"init_range": 5})", 100, [](auto& p) { return p.init_range == 5.0; }},
      {R"({"initRange": "5", "init_range": 3.5})", 100, [](auto& p) { return p.init_range == 3.5; }},
      {R"({"randomized": true})", 100, [](auto& p) { return p.randomised; }},
      {R"({"randomised": 1, "randomized": true})", 100, [](auto& p) { return p.randomised; }},
      {R"({"randomised": false, "randomized": true})", 100, [](auto& p) { return !p.randomised; }},
      {R"({"bandwidth": 0.5})", 100, [](auto& p) { return p.bandwidth == 0.5; }},
      {R"({"local_connectivity": 2})", 100, [](auto& p) { return p.local_connectivity == 2.0; }},
      {R"({"localConnectivity": 1.5, "local_connectivity": 2})", 100,
       [](auto& p) { return p.local_connectivity == 1.5; }},
      {R"({"mix_weight": 0.25})", 100, [](auto& p) { return p.mix_weight == 0.25; }},
      {R"({"mixWeight": 0, "mix_weight": 0.25})", 100, [](auto& p) { return p.mix_weight == 0.0; }},
      {R"({"learningRate": 0.5, "lr": 2})", 100, [](auto& p) { return p.learning_rate == 2.0; }},
      {R"({"learningRate": 0.5, "learning_rate": 3})", 100, [](auto& p) { return p.learning_rate == 0.5; }},
      {R"({"learning_rate": 3})", 100, [](auto& p) { return p.learning_rate == 3.0; }},
      {R"({"gamma": -1})", 100, [](auto& p) { return p.gamma == -1.0; }},
      {R"({"n_epochs": 7})", 100, [](auto& p) { return p.n_epochs == 7; }},
      {R"({"nEpochs": 3, "n_epochs": 7})", 100, [](auto& p) { return p.n_epochs == 3; }},
      {R"({"negativeSampleRate": 2})", 100, [](auto& p) { return p.neg_sample_rate == 2; }},
      {R"({"neg_sample_rate": 3, "negativeSampleRate": 2})", 100, [](auto& p) { return p.neg_sample_rate == 3; }},
      {R"({"negSampleRate": 4, "neg_sample_rate": 3})", 100, [](auto& p) { return p.neg_sample_rate == 4; }},
      {R"({"beta1": 0.8, "beta2": 0.99, "eps": 0.001})", 100,
       [](auto& p) { return p.beta1 == 0.8 && p.beta2 == 0.99 && p.eps == 0.001; }},
      {R"({"beta1": "0.8", "beta2": null, "eps": true})", 100,
       [](auto& p) { return p.beta1 == 0.5 && p.beta2 == 0.9 && p.eps == 0.0000001; }},
  };
  for (const ParamCase& c : cases) {
    // Kept in a named variable because params_from_config receives a pointer to the object inside
    // it.
    Value config = json(c.config);
    EXPECT_TRUE(c.holds(params_from_config(&config.as_object(), c.rows))) << c.config << " with " << c.rows;
  }
}

TEST(UmapConfig, NoObjectGivesEveryDefaultWithTheNeighbourBound) {
  // The default k of 15 is capped by the other rows available: 2, 5 and 100 rows give 1, 4 and 15.
  for (std::size_t rows : {2u, 5u, 100u}) {
    UmapParams p = params_from_config(nullptr, rows);
    EXPECT_EQ(p.k, std::min<std::size_t>(15, rows - 1));
    EXPECT_EQ(p.min_dist, 0.5);
    EXPECT_EQ(p.spread, 1.0);
    EXPECT_EQ(p.n_dim, 2u);
    EXPECT_EQ(p.optimiser, "adam_parallel");
    EXPECT_EQ(p.ann_type, "kmknn");
    EXPECT_EQ(p.initialisation, "spectral");
    EXPECT_FALSE(p.init_range.has_value());
    EXPECT_FALSE(p.randomised);
    EXPECT_EQ(p.bandwidth, 0.00001);
    EXPECT_EQ(p.local_connectivity, 1.0);
    EXPECT_EQ(p.mix_weight, 1.0);
    EXPECT_EQ(p.learning_rate, 1.0);
    EXPECT_EQ(p.gamma, 1.0);
    EXPECT_EQ(p.n_epochs, 500u);
    EXPECT_EQ(p.neg_sample_rate, 5u);
    EXPECT_EQ(p.beta1, 0.5);
    EXPECT_EQ(p.beta2, 0.9);
    EXPECT_EQ(p.eps, 0.0000001);
  }
}

TEST(UmapConfig, GetStringAndGetUsizeTakeOnlyTheirOwnKinds) {
  // Each key holds a different kind. The value of u is the largest unsigned 64-bit integer, and f
  // is a whole number written as a float, which must still not count as an integer.
  Value config = json(R"({"a": 1, "b": "two", "c": "three", "u": 18446744073709551615, "f": 1.0, "n": -1})");
  const Object& o = config.as_object();
  // The first key holds a number, so the second is used; on the next line both hold text and the
  // first wins.
  EXPECT_EQ(get_string(o, "a", "b"), "two");
  EXPECT_EQ(get_string(o, "c", "b"), "three");
  EXPECT_EQ(get_string(o, "a", "missing"), std::nullopt);
  EXPECT_EQ(get_usize(o, "u"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(get_usize(o, "a"), 1u);
  for (const char* key : {"f", "n", "b", "missing"}) EXPECT_EQ(get_usize(o, key), std::nullopt) << key;
}

// ---- the routine ----

TEST(UmapRoutine, SameSeedSameEmbeddingOnOneThreadOrMany) {
  // 24 rows, so the k of 30 in the last configuration is cut to 23.
  Value data = separated_groups(8);
  for (const char* config : {R"({"nEpochs": 60})", R"({"nEpochs": 60, "optimiser": "sgd"})",
                             R"({"nEpochs": 60, "initialisation": "random"})",
                             R"({"nEpochs": 60, "randomised": true, "k": 30})"}) {
    Value many = umap(data, json(config));
    ASSERT_TRUE(many.is_array()) << config;
    // Compares floats exactly. Floating-point addition depends on its order, so a sum whose
    // grouping varied with scheduling could show up as a difference here.
    EXPECT_EQ(umap(data, json(config)), many) << config;
    // The limit lasts as long as this object, which is destroyed at the end of the loop body, so
    // the first two calls for the next configuration run in parallel again.
    tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    EXPECT_EQ(umap(data, json(config)), many) << config;
  }
}

TEST(UmapRoutine, CallsFromSeveralThreadsAtOnceMatchCallsOneByOne) {
  // The inputs differ in both size and content (30 and 36 rows), so state leaking between
  // simultaneous calls would be likely to change a result.
  Value first = separated_groups(10, 1), second = separated_groups(12, 2);
  Value config = json(R"({"nEpochs": 100})");
  Value expect_first = umap(first, config), expect_second = umap(second, config);
  ASSERT_TRUE(expect_first.is_array() && expect_second.is_array());
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own element; no lock is needed.
  std::vector<Value> got(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] { got[t] = umap(t % 2 ? second : first, config); });
  // All threads must finish before the results are read and before the locals they captured by
  // reference go away.
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < got.size(); ++t) EXPECT_EQ(got[t], t % 2 ? expect_second : expect_first) << t;
}

// Every point's nearest neighbours in the embedding come from its own group,
// and the groups lie apart: for each optimiser and initialisation.
TEST(UmapRoutine, WellSeparatedGroupsStaySeparated) {
  constexpr std::size_t kPerGroup = 12;
  Value data = separated_groups(kPerGroup);
  // The empty object stands for the default adam_parallel and spectral pair. The last entry shows
  // that unknown optimiser and initialisation names are accepted and still have to separate the
  // groups.
  for (const char* config : {"{}", R"({"optimiser": "sgd"})", R"({"initialisation": "random"})",
                             R"({"optimizer": "sgd", "initialization": "random", "nDim": 3})",
                             R"({"k": 5, "annType": "hnsw", "optimiser": "unknown", "initialisation": "other"})"}) {
    Value out = umap(data, json(config));
    ASSERT_TRUE(out.is_array()) << config;
    auto points = coordinates(out);
    // Starting at 0 and infinity lets the first pair of each kind replace the value.
    double widest_within = 0, nearest_across = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < points.size(); ++i)
      for (std::size_t j = i + 1; j < points.size(); ++j) {
        double d = euclidean(points[i], points[j]);
        if (i / kPerGroup == j / kPerGroup)
          widest_within = std::max(widest_within, d);
        else
          nearest_across = std::min(nearest_across, d);
      }
    // If the widest pair inside a group is closer than the nearest pair across groups, each
    // point's 11 nearest neighbours are the rest of its own group.
    EXPECT_LT(widest_within, nearest_across) << config;
  }
}

TEST(UmapRoutine, ProgressGoesToStandardErrorNeverToStandardOutput) {
  Value data = separated_groups(6);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Value out = umap(data, json(R"({"verbose": 2, "nEpochs": 20})"));
  // Also ends the capture, which has to happen before stderr is captured again below, as
  // GoogleTest allows one capture per stream at a time.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(out.is_array());
  EXPECT_THAT(err, testing::HasSubstr("UMAP: "));

  // Without the verbose setting the same kind of run must print nothing to standard error.
  testing::internal::CaptureStderr();
  umap(data, json(R"({"nEpochs": 20})"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(UmapRoutine, InitialRangeBoundsTheLayoutBeforeOptimisation) {
  Value data = separated_groups(6);
  // Zero epochs leave the starting layout untouched, so the output shows the initial range
  // directly. The line break inside the second raw string is plain JSON whitespace.
  for (const char* config : {R"({"nEpochs": 0, "initRange": 3})", R"({"nEpochs": 0, "initRange": 3,
                              "initialisation": "random"})"}) {
    auto points = coordinates(umap(data, json(config)));
    double largest = 0;
    for (auto& p : points)
      for (double x : p) largest = std::max(largest, std::abs(x));
    EXPECT_LE(largest, 3.0) << config;
    // A lower bound as well, so a layout collapsed to the origin would not pass.
    EXPECT_GT(largest, 1.0) << config;
  }
}

// ---- the stages ----

struct CurveCase {
  // The two settings come first, then the fitted values expected for them.
  double spread, min_dist, a, b;
};

TEST(UmapCurve, FitMatchesTheLeastSquaresReference) {
  for (CurveCase c : {CurveCase{1.0, 0.1, 1.5769, 0.8951}, CurveCase{1.0, 0.5, 0.5830, 1.3342},
                      CurveCase{2.0, 0.3, 0.3795, 0.9488}}) {
    // fit_curve takes the minimum distance first, the reverse of the order in CurveCase.
    auto curve = umap::fit_curve(c.min_dist, c.spread);
    ASSERT_TRUE(curve) << c.min_dist;
    EXPECT_NEAR(curve->a, c.a, 1e-3) << c.min_dist;
    EXPECT_NEAR(curve->b, c.b, 1e-3) << c.min_dist;
  }
  // Only the first element spells out the pair type; the braced ones after it convert to it. A
  // zero or infinite spread and a negative or NaN minimum distance must all give no curve.
  for (auto [min_dist, spread] : {std::pair{0.1, 0.0}, {-0.1, 1.0}, {NAN, 1.0}, {0.1, INFINITY}})
    EXPECT_FALSE(umap::fit_curve(min_dist, spread)) << min_dist << " " << spread;
}

UmapMatrix grid_with_duplicates() {
  // Integer grid points give many equal distances; some points repeat.
  UmapMatrix m{0, 3, {}};
  // 300 draws over 7 × 7 × 7 = 343 cells make repeated points all but certain.
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> coordinate(0, 6);
  for (int i = 0; i < 300; ++i) {
    for (int d = 0; d < 3; ++d) m.values.push_back(coordinate(gen));
    // The row count grows along with the values, keeping values.size() equal to rows × cols.
    ++m.rows;
  }
  return m;
}

TEST(UmapNeighbours, EqualBruteForceIncludingTiesAndDuplicates) {
  UmapMatrix data = grid_with_duplicates();
  // 299 is the largest possible k for 300 points, since a point is not its own neighbour.
  for (std::size_t k : {1u, 7u, 299u}) {
    umap::Neighbours found = umap::exact_neighbours(data, k);
    for (std::size_t i = 0; i < data.rows; ++i) {
      std::vector<std::pair<double, std::uint32_t>> all;
      for (std::size_t j = 0; j < data.rows; ++j) {
        // Skips the point by index, not by distance, so a duplicate of it still counts as a
        // neighbour at distance 0.
        if (j == i) continue;
        double s = 0;
        for (std::size_t d = 0; d < data.cols; ++d) s += (data.at(i, d) - data.at(j, d)) * (data.at(i, d) - data.at(j, d));
        all.emplace_back(std::sqrt(s), static_cast<std::uint32_t>(j));
      }
      // Pairs sort by distance and then by index, so among equal distances the lower index comes
      // first. exact_neighbours has to follow the same tie rule.
      std::sort(all.begin(), all.end());
      for (std::size_t r = 0; r < k; ++r) {
        ASSERT_EQ(found.index[i * k + r], all[r].second) << "k " << k << " point " << i << " rank " << r;
        // Exact equality is fair here: the squared distances are integers of at most 3 × 36 = 108,
        // which doubles hold exactly, so both sides take the root of the same number.
        ASSERT_EQ(found.distance[i * k + r], all[r].first);
      }
    }
  }
}

// The column count comes from the first row, so the input needs at least one row and all rows must
// be equally long.
UmapMatrix matrix_of(const Value& rows) {
  UmapMatrix m{rows.as_array().size(), rows.as_array().front().as_array().size(), {}};
  for (const Value& row : rows.as_array())
    for (const Value& x : row.as_array()) m.values.push_back(x.to_double());
  return m;
}

umap::FuzzyGraph graph_of(const UmapMatrix& data, std::size_t k, double mix_weight) {
  // The fixed 1.0 and 1e-5 equal the default local connectivity and bandwidth; the tests vary only
  // the neighbour count and the mix weight.
  return umap::fuzzy_graph(umap::exact_neighbours(data, k), 1.0, 1e-5, mix_weight);
}

// The graph is stored as compressed rows: the edges of point i occupy positions row_start[i] up
// to, but not including, row_start[i + 1]. A pair without an edge reads as weight 0.
double weight(const umap::FuzzyGraph& g, std::size_t i, std::uint32_t j) {
  for (std::size_t e = g.row_start[i]; e < g.row_start[i + 1]; ++e)
    if (g.column[e] == j) return g.weight[e];
  return 0;
}

TEST(UmapFuzzyGraph, SymmetricUnionOrIntersectionOfTheNeighbourEdges) {
  UmapMatrix data{0, 2, {}};
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(0, 1);
  // Elements of a braced list are evaluated left to right, so the two draws always land in the
  // same order.
  for (int i = 0; i < 80; ++i, ++data.rows) data.values.insert(data.values.end(), {u(gen), u(gen)});
  // Two outliers that no point of the cloud takes as a neighbour.
  data.values.insert(data.values.end(), {5, 5, -5, -5});
  data.rows += 2;
  const std::size_t k = 6;
  umap::Neighbours nb = umap::exact_neighbours(data, k);
  // Being a neighbour is one-way: j can be in the list of i while i is missing from the list of j.
  // The edge checks below therefore ask in both directions.
  auto is_neighbour = [&](std::size_t i, std::uint32_t j) {
    return std::find(&nb.index[i * k], &nb.index[i * k + k], j) != &nb.index[i * k + k];
  };
  // Mix weight 1 gives the fuzzy union, a + b - ab, and 0 the intersection, ab. Memberships of 0.5
  // and 0.4 give 0.7 and 0.2.
  umap::FuzzyGraph unite = graph_of(data, k, 1.0), meet = graph_of(data, k, 0.0);
  for (std::size_t i = 0; i < data.rows; ++i) {
    // With local connectivity 1 the nearest neighbour is fully connected.
    EXPECT_DOUBLE_EQ(weight(unite, i, nb.index[i * k]), 1.0);
    for (std::size_t e = unite.row_start[i]; e < unite.row_start[i + 1]; ++e) {
      std::uint32_t j = unite.column[e];
      EXPECT_TRUE(is_neighbour(i, j) || is_neighbour(j, i));
      EXPECT_GT(unite.weight[e], 0.0);
      EXPECT_LE(unite.weight[e], 1.0);
      EXPECT_EQ(unite.weight[e], weight(unite, j, static_cast<std::uint32_t>(i)));
      // Columns rise strictly within a row, which also rules out listing the same edge twice.
      if (e > unite.row_start[i]) {
        EXPECT_LT(unite.column[e - 1], j);
      }
    }
    for (std::size_t e = meet.row_start[i]; e < meet.row_start[i + 1]; ++e) {
      std::uint32_t j = meet.column[e];
      EXPECT_TRUE(is_neighbour(i, j) && is_neighbour(j, i));
      // A product of two memberships can never exceed their union, so the intersection is bounded
      // edge by edge.
      EXPECT_LE(meet.weight[e], weight(unite, i, j));
    }
  }
  // The memberships of a point's own neighbours sum to log2(k), which shows
  // in the rows of points that nobody else has as a neighbour.
  std::size_t unchosen = 0;
  for (std::size_t i = 0; i < data.rows; ++i) {
    bool chosen = false;
    for (std::uint32_t j : nb.index) chosen = chosen || j == i;
    // If another point lists this one, the union adds that point's membership to the row and the
    // sum no longer shows this point's own memberships alone. For k = 6 the expected sum is
    // log2(6), about 2.585.
    if (chosen) continue;
    ++unchosen;
    double sum = 0;
    for (std::size_t e = unite.row_start[i]; e < unite.row_start[i + 1]; ++e) sum += unite.weight[e];
    EXPECT_NEAR(sum, std::log2(double(k)), 1e-4) << i;
  }
  // Keeps the loop from passing without having checked a single row; the two outliers ensure there
  // are such rows.
  EXPECT_GT(unchosen, 0u);
}

TEST(UmapFuzzyGraph, MembershipsDoNotDependOnTheScaleOfTheData) {
  UmapMatrix data = matrix_of(separated_groups(10));
  umap::FuzzyGraph reference = graph_of(data, 6, 1.0);
  // Coordinates near 20 become about 2e-29 or 2e31, whose squares still fit a double, so this
  // tests scaling rather than overflow or underflow.
  for (double scale : {1e-30, 1e30}) {
    UmapMatrix scaled = data;
    for (double& x : scaled.values) x *= scale;
    umap::FuzzyGraph g = graph_of(scaled, 6, 1.0);
    // Equal columns mean the same edges in the same order, so the weights can be compared position
    // by position. It is fatal because the loop below indexes the reference by the size of the
    // other graph.
    ASSERT_EQ(g.column, reference.column) << scale;
    for (std::size_t e = 0; e < g.weight.size(); ++e) EXPECT_NEAR(g.weight[e], reference.weight[e], 1e-4) << scale;
  }
}

// Evenly spaced points on a line with one neighbour each form a path graph,
// whose first non-trivial eigenvector runs along the path (sqrt(degree) times
// a half cosine wave: monotone everywhere but at the two end points).
TEST(UmapSpectral, PathUnfoldsInOrderAndScalesToTheRange) {
  constexpr std::size_t n = 30;
  UmapMatrix line{n, 1, {}};
  for (std::size_t i = 0; i < n; ++i) line.values.push_back(double(i));
  // With one neighbour each, an inner point i is equally far from i - 1 and i + 1 and takes the
  // lower index, while point 0 takes point 1. Every consecutive pair is thus joined, each with
  // weight 1.
  auto layout = umap::spectral_layout(graph_of(line, 1, 1.0), line, 2, 10.0, false, 0);
  ASSERT_TRUE(layout) << layout.error().message();
  auto first = [&](std::size_t i) { return (*layout)[i * 2]; };
  double largest = 0;
  for (double x : *layout) largest = std::max(largest, std::abs(x));
  EXPECT_NEAR(largest, 10.0, 1e-9);
  // The degree is 1 at the two ends and 2 elsewhere, so the wave peaks at point 1, not point 0:
  // for 30 points wave(1) is about 1.406 and wave(0) is 1.
  auto wave = [&](std::size_t i) {
    double degree = i == 0 || i == n - 1 ? 1.0 : 2.0;
    return std::sqrt(degree) * std::cos(M_PI * double(i) / double(n - 1));
  };
  // An eigenvector is fixed only up to its sign, so the sign is read off the layout. Dividing by
  // the peak wave(1) makes the largest expected value 10, a factor of about 7.11.
  const double sign = first(1) > 0 ? 1.0 : -1.0, scale = 10.0 / wave(1);
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(first(i), sign * scale * wave(i), 1e-3) << i;
}


// The largest distance within a group is below the smallest across groups.
void expect_groups_apart(const std::vector<double>& layout, std::size_t dim, std::size_t per_group, std::size_t n) {
  // Same criterion as for whole embeddings, but on a flat layout where point i starts at i * dim
  // and groups are consecutive runs of per_group points.
  double widest_within = 0, nearest_across = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      double s = 0;
      for (std::size_t d = 0; d < dim; ++d) s += std::pow(layout[i * dim + d] - layout[j * dim + d], 2);
      if (i / per_group == j / per_group)
        widest_within = std::max(widest_within, std::sqrt(s));
      else
        nearest_across = std::min(nearest_across, std::sqrt(s));
    }
  EXPECT_LT(widest_within, nearest_across);
}

// A graph in separate parts: big parts get layouts of their own, pairs too
// small for two eigenvectors get random ones, and every part is narrower than
// the gap to the others.
TEST(UmapSpectral, SeparatePartsLieApart) {
  UmapMatrix groups = matrix_of(separated_groups(12));
  // Four neighbours are fewer than the 11 other points of a group, so no edge leaves a group and
  // the graph falls into three parts.
  auto layout = umap::spectral_layout(graph_of(groups, 4, 1.0), groups, 2, 10.0, false, 0);
  ASSERT_TRUE(layout) << layout.error().message();
  expect_groups_apart(*layout, 2, 12, groups.rows);

  // Four pairs near the corners of a square of side 50. Partners are at most sqrt(2) apart, so one
  // neighbour each joins only partners.
  UmapMatrix pairs{8, 2, {0, 0, 0, 1, 50, 0, 50, 1, 0, 50, 1, 50, 50, 50, 51, 51}};
  auto paired = umap::spectral_layout(graph_of(pairs, 1, 1.0), pairs, 2, 10.0, false, 0);
  ASSERT_TRUE(paired) << paired.error().message();
  expect_groups_apart(*paired, 2, 2, pairs.rows);
  double largest = 0;
  for (double x : *paired) largest = std::max(largest, std::abs(x));
  // The range applies to the assembled layout as a whole: its largest absolute coordinate is 10,
  // not that of each part.
  EXPECT_NEAR(largest, 10.0, 1e-9);
}

// Too few points for the eigenvectors, or too many parts to place: the
// caller falls back to a random layout.
TEST(UmapSpectral, DegenerateGraphsFail) {
  // Two neighbours each connect all three points into one part. Two output dimensions plus the
  // trivial eigenvector would take three vectors, as many as there are points.
  UmapMatrix three{3, 1, {0, 1, 3}};
  EXPECT_FALSE(umap::spectral_layout(graph_of(three, 2, 1.0), three, 2, 10.0, false, 0));
  UmapMatrix pairs{0, 1, {}};
  // Partners are 1 apart and the next pair starts 9 further on, so with one neighbour each the
  // 2002 points form 1001 separate parts.
  for (int i = 0; i < 1001; ++i, pairs.rows += 2) pairs.values.insert(pairs.values.end(), {10.0 * i, 10.0 * i + 1});
  EXPECT_FALSE(umap::spectral_layout(graph_of(pairs, 1, 1.0), pairs, 2, 10.0, false, 0));
}

}  // namespace
}  // namespace vorlent
