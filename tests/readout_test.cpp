// SPDX-FileCopyrightText: 2026 the Minha Tela authors
//
// SPDX-License-Identifier: MIT

// The readout's text: printf's %g at precision 6, with the exponent as wide
// as the runtime's PRINTF_EXPONENT_DIGITS rule asks.
#include "support/program.h"

#include <cstring>
#include <iomanip>
#include <random>

namespace {

// Sets or clears the variable for one test, and restores it afterwards.
class ExponentDigits : public ::testing::Test {
protected:
  static void set(const char *value) {
    std::string assignment = std::string("PRINTF_EXPONENT_DIGITS=") + value;
    _putenv(assignment.c_str());
  }
  void SetUp() override { _putenv("PRINTF_EXPONENT_DIGITS="); }
  void TearDown() override { _putenv("PRINTF_EXPONENT_DIGITS="); }
};

struct Shown {
  double sample;
  const char *text;
};

void PrintTo(const Shown &s, std::ostream *os) {
  *os << std::setprecision(17) << s.sample << " -> " << s.text;
}

class ReadoutTable : public ExponentDigits,
                     public ::testing::WithParamInterface<Shown> {};

TEST_P(ReadoutTable, ShowsTheSampleAsPrintfG6WithThreeExponentDigits) {
  EXPECT_EQ(MinhaTela::formata_valor(GetParam().sample), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, ReadoutTable,
    ::testing::Values(
        Shown{1.0, "1"}, Shown{-1.0, "-1"}, Shown{0.5, "0.5"},
        Shown{0.30901699437494745, "0.309017"},
        Shown{-0.8090169943749473, "-0.809017"},
        Shown{6.123233995736766e-17, "6.12323e-017"},
        Shown{-1.8369701987210297e-16, "-1.83697e-016"},
        Shown{0.00012345678, "0.000123457"}, Shown{0.0, "0"}, Shown{-0.0, "-0"},
        // An exact tie goes to the even digit: 2^-10 = 0.0009765625.
        Shown{0.0009765625, "0.000976562"},
        // Rounding up to 0.0001 makes it fixed; just below stays exponent.
        Shown{9.999996e-5, "0.0001"}, Shown{9.99994e-5, "9.99994e-005"},
        Shown{0.9999996, "1"}, Shown{-0.99999949, "-0.999999"},
        Shown{1e-300, "1e-300"}, Shown{4.9406564584124654e-324, "4.94066e-324"},
        Shown{0.1, "0.1"}, Shown{0.125, "0.125"}));

struct Digits {
  const char *value; // NULL: not set
  const char *text;
};

void PrintTo(const Digits &d, std::ostream *os) {
  *os << "PRINTF_EXPONENT_DIGITS=" << (d.value ? d.value : "(unset)");
}

class ReadoutExponent : public ExponentDigits,
                        public ::testing::WithParamInterface<Digits> {};

TEST_P(ReadoutExponent, FollowsPrintfExponentDigits) {
  if (GetParam().value != NULL) {
    set(GetParam().value);
  }
  EXPECT_EQ(MinhaTela::formata_valor(6.123233995736766e-17), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReadoutExponent,
    ::testing::Values(Digits{NULL, "6.12323e-017"}, Digits{"0", "6.12323e-17"},
                      Digits{"1", "6.12323e-17"}, Digits{"2", "6.12323e-17"},
                      Digits{"2x", "6.12323e-17"}, Digits{"3", "6.12323e-017"},
                      Digits{"9", "6.12323e-017"}, Digits{"20", "6.12323e-17"},
                      Digits{"x", "6.12323e-017"}, Digits{" 2", "6.12323e-017"},
                      Digits{"-1", "6.12323e-017"}));

TEST_F(ExponentDigits, IsLookedUpAtEveryConversion) {
  const double tiny = -1.8369701987210297e-16;
  EXPECT_EQ(MinhaTela::formata_valor(tiny), "-1.83697e-016");
  set("2");
  EXPECT_EQ(MinhaTela::formata_valor(tiny), "-1.83697e-16");
  set("3");
  EXPECT_EQ(MinhaTela::formata_valor(tiny), "-1.83697e-016");
  set("1");
  EXPECT_EQ(MinhaTela::formata_valor(tiny), "-1.83697e-16");
  _putenv("PRINTF_EXPONENT_DIGITS=");
  EXPECT_EQ(MinhaTela::formata_valor(tiny), "-1.83697e-016");
  // Three-digit exponents stay whole with two asked for.
  set("2");
  EXPECT_EQ(MinhaTela::formata_valor(1e-300), "1e-300");
  // Fixed notation has no exponent to widen.
  EXPECT_EQ(MinhaTela::formata_valor(0.5), "0.5");
}

TEST_F(ExponentDigits, AgreesWithMsvcrtOnPseudoRandomSamples) {
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> sample(-1.0, 1.0);
  std::uniform_real_distribution<double> decade(-25.0, -3.0);
  for (int i = 0; i < 200000; i++) {
    double v = sample(random);
    if (i % 2 == 1) {
      // Tiny magnitudes: the exponent form, and the switch to it.
      v = std::copysign(std::pow(10.0, decade(random)), v);
    }
    ASSERT_EQ(MinhaTela::formata_valor(v), msvcrt_g6(v)) << "v = " << v;
  }
}

// Present but empty, the variable keeps three digits. msvcrt's _putenv
// cannot make it so (it removes the variable), so a child process of this
// test runs the check, started with an environment block that holds
// "PRINTF_EXPONENT_DIGITS=" and nothing after it.
TEST(EmptyExponentDigits, KeepThreeDigits) {
  const char empty[] = "PRINTF_EXPONENT_DIGITS=";
  std::vector<char> environment;
  char *own = GetEnvironmentStringsA();
  for (const char *entry = own; *entry != '\0'; entry += strlen(entry) + 1) {
    if (_strnicmp(entry, empty, sizeof empty - 1) != 0) {
      environment.insert(environment.end(), entry, entry + strlen(entry) + 1);
    }
  }
  FreeEnvironmentStringsA(own);
  environment.insert(environment.end(), empty, empty + sizeof empty);
  environment.push_back('\0');

  char self[MAX_PATH] = "";
  GetModuleFileNameA(NULL, self, MAX_PATH);
  std::string line = std::string("\"") + self +
                     "\" --gtest_also_run_disabled_tests"
                     " --gtest_filter=DISABLED_EmptyExponentDigitsChild.*";
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');

  SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
  HANDLE readEnd = NULL;
  HANDLE writeEnd = NULL;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessA(self, commandLine.data(), NULL, NULL, TRUE, 0,
                             environment.data(), NULL, &startup, &child));
  CloseHandle(writeEnd);
  std::string output;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, chunk, sizeof chunk, &got, NULL) && got > 0) {
    output.append(chunk, got);
  }
  CloseHandle(readEnd);
  WaitForSingleObject(child.hProcess, 60000);
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_EQ(code, 0u) << output;
  EXPECT_NE(output.find("DISABLED_EmptyExponentDigitsChild.ShowsThreeDigits"),
            std::string::npos)
      << output;
}

// Run only as the child of the test above.
TEST(DISABLED_EmptyExponentDigitsChild, ShowsThreeDigits) {
  const char *value = std::getenv("PRINTF_EXPONENT_DIGITS");
  ASSERT_NE(value, nullptr) << "the variable is not in the environment";
  ASSERT_STREQ(value, "");
  EXPECT_EQ(MinhaTela::formata_valor(6.123233995736766e-17), "6.12323e-017");
  EXPECT_EQ(MinhaTela::formata_valor(-1.8369701987210297e-16), "-1.83697e-016");
}

} // namespace
