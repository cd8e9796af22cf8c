// The maker's signatures over bundles and packages: what verifies, and every way a tampered,
// unsigned or foreign-key tree is refused.

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "plugins/Signature.h"
#include "support/TestEnv.h"
#include "util/Crypto.h"

namespace {

using namespace hub;
namespace fs = std::filesystem;

// Signs any text with the private key, so a test can hand the verifier manifests the signer
// itself would never write.
std::string signRaw(const std::string& text, const std::string& pem) {
  // The BIO reads straight from pem without copying it, so pem must stay alive until the key has
  // been parsed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // An Ed25519 signature is 64 bytes long, which becomes 128 hex digits in the returned text.
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  // No digest is named because Ed25519 does its own hashing; OpenSSL rejects one here and signs
  // the message in the single call below.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return crypto::hex(sig);
}

// Turns an outcome into text, so one comparison checks both that something was refused and the
// exact reason. Only Signature::Refused is caught; any other exception escapes and fails the test
// instead of passing for a refusal.
std::string refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Signature::Refused& e) {
    return e.what();
  }
  return "accepted";
}

class SignatureTest : public ::testing::Test {
 protected:
  // Declared before bundle, whose initialiser calls home.root(); members are initialised in the
  // order they are declared.
  test::TestHome home;
  Signature::KeyPair key = Signature::generateKey();
  fs::path bundle = home.root() / "Echo.vst3";

  // The tree holds one of each thing a manifest can describe: a plain file, an executable, a name
  // that needs escaping, an empty folder and links. "Back" climbs two levels from
  // Contents/Resources/Empty to Contents, so it stays inside the bundle and may be signed.
  void SetUp() override {
    test::writeFile(bundle / "Contents/Info.plist", "<plist/>");
    // The text is split because a hex escape takes every hex digit after it, and the E of "ELF"
    // would be read as part of it. The content is 9 bytes, as the expected manifest says.
    test::writeFile(bundle / "Contents/x86_64-linux/Echo.so",
                    "\x7f"
                    "ELF code");
    fs::permissions(bundle / "Contents/x86_64-linux/Echo.so", fs::perms(0755));
    test::writeFile(bundle / "Contents/Resources/My Preset%.txt", "gain=1");
    fs::create_directories(bundle / "Contents/Resources/Empty");
    fs::create_symlink("x86_64-linux", bundle / "Contents/Current");
    fs::create_symlink("../../Info.plist", bundle / "Contents/Resources/Empty/Back");
  }

  void sign() { Signature::signBundle(bundle, key.privatePem); }
  std::string verify(const std::string& publicHex) {
    return refusal([&] { Signature::verifyBundle(bundle, publicHex); });
  }
  std::string verify() { return verify(key.publicHex); }
  fs::path sigDir() const { return bundle / "Contents/_QuorSignature"; }

  // Replaces the manifest with text and signs it with the right key.
  void plant(const std::string& text) {
    // Both files are replaced together, so the signature matches whatever text was planted and a
    // refusal has to come from the manifest's content. The newline is part of the form the signer
    // writes.
    test::writeFile(sigDir() / "manifest", text);
    test::writeFile(sigDir() / "signature", signRaw(text, key.privatePem) + "\n");
  }
};

TEST_F(SignatureTest, ASignedBundleVerifiesWithTheMakersKey) {
  sign();
  EXPECT_EQ(verify(), "accepted");
  EXPECT_TRUE(Signature::verified(bundle, key.publicHex));
  // The public key is 32 bytes, written as 64 hex digits. It can be derived again from the private
  // PEM, so the two halves cannot drift apart.
  EXPECT_EQ(key.publicHex.size(), 64u);
  EXPECT_EQ(Signature::publicKeyOf(key.privatePem), key.publicHex);
}

// Entries are sorted by the bytes of their path, which puts capitals before "x86_64-linux". A file
// line gives size and SHA-256, a link line only its target. A space becomes %20 and a percent sign
// %25, so a space always separates fields.
TEST_F(SignatureTest, TheManifestIsCanonicalText) {
  sign();
  const std::string expected =
      "quor-bundle 1\n"
      "dir Contents\n"
      "link Contents/Current x86_64-linux\n"
      "file Contents/Info.plist 8 " +
      crypto::hex(crypto::sha256("<plist/>")) +
      "\n"
      "dir Contents/Resources\n"
      "dir Contents/Resources/Empty\n"
      "link Contents/Resources/Empty/Back ../../Info.plist\n"
      "file Contents/Resources/My%20Preset%25.txt 6 " +
      crypto::hex(crypto::sha256("gain=1")) +
      "\n"
      "dir Contents/x86_64-linux\n"
      "exec Contents/x86_64-linux/Echo.so 9 " +
      crypto::hex(crypto::sha256("\x7f"
                                 "ELF code")) +
      "\n";
  EXPECT_EQ(test::readFile(sigDir() / "manifest"), expected);
  // Computed again after signing, the text is still the same: the signature folder is not listed,
  // since otherwise adding the signature would change what was signed.
  EXPECT_EQ(Signature::manifest(bundle), expected);
  const std::string sig = test::readFile(sigDir() / "signature");
  // 128 hex digits and the newline.
  EXPECT_EQ(sig.size(), 129u);
  EXPECT_EQ(sig.back(), '\n');
}

// The changed Info.plist no longer fits the first manifest, so the bundle verifies only if the
// second signing rewrites the manifest as well as the signature.
TEST_F(SignatureTest, SigningAgainReplacesTheEarlierSignature) {
  sign();
  test::writeFile(bundle / "Contents/Info.plist", "<plist>v2</plist>");
  sign();
  EXPECT_EQ(verify(), "accepted");
}

struct Tamper {
  const char* name;
  // Receives the bundle's path after it has been signed and makes one change to it or beside it.
  std::function<void(const fs::path&)> apply;
  // The full text of the expected refusal, path included, so a bundle refused for some other
  // reason still fails the test.
  const char* reason;
};

void PrintTo(const Tamper& t, std::ostream* os) {
  *os << t.name;
}

class TamperTest : public SignatureTest, public ::testing::WithParamInterface<Tamper> {};

// Signing comes first, so each change starts from a bundle that verifies. The two calls report
// differently: verifyBundle throws with the reason, while verified only returns false.
TEST_P(TamperTest, IsRefused) {
  sign();
  GetParam().apply(bundle);
  EXPECT_EQ(verify(), GetParam().reason);
  EXPECT_FALSE(Signature::verified(bundle, key.publicHex));
}

// "<plist!>" is 8 bytes like "<plist/>", so only the hash can reveal that change, while the mode
// cases leave the bytes alone and alter only what separates file from exec. An added link or pipe
// is unlisted too, but the expected reason names what kind of entry it is. "../../x" leaves from
// Contents: the first step reaches the bundle's root and the second goes past it.
INSTANTIATE_TEST_SUITE_P(
    Bundles, TamperTest,
    ::testing::Values(
        Tamper{"SameSizeNewBytes",
               [](const fs::path& b) { test::writeFile(b / "Contents/Info.plist", "<plist!>"); },
               "changed: Contents/Info.plist"},
        Tamper{"NewSize",
               [](const fs::path& b) { test::writeFile(b / "Contents/Info.plist", "<plist></plist>"); },
               "changed: Contents/Info.plist"},
        Tamper{"ExecutableBitAdded",
               [](const fs::path& b) { fs::permissions(b / "Contents/Info.plist", fs::perms(0755)); },
               "changed: Contents/Info.plist"},
        Tamper{
            "ExecutableBitRemoved",
            [](const fs::path& b) { fs::permissions(b / "Contents/x86_64-linux/Echo.so", fs::perms(0644)); },
            "changed: Contents/x86_64-linux/Echo.so"},
        Tamper{"FileRemoved", [](const fs::path& b) { fs::remove(b / "Contents/Info.plist"); },
               "missing: Contents/Info.plist"},
        Tamper{"EmptyFolderRemoved",
               [](const fs::path& b) { fs::remove_all(b / "Contents/Resources/Empty"); },
               "missing: Contents/Resources/Empty"},
        Tamper{"FileAdded",
               [](const fs::path& b) { test::writeFile(b / "Contents/x86_64-linux/evil.so", "x"); },
               "unlisted: Contents/x86_64-linux/evil.so"},
        Tamper{"FileAddedAtTheRoot", [](const fs::path& b) { test::writeFile(b / "README", "x"); },
               "unlisted: README"},
        Tamper{"FolderAdded", [](const fs::path& b) { fs::create_directory(b / "Contents/New"); },
               "unlisted: Contents/New"},
        Tamper{"FileInTheSignatureFolder",
               [](const fs::path& b) { test::writeFile(b / "Contents/_QuorSignature/extra", "x"); },
               "unlisted: Contents/_QuorSignature/extra"},
        Tamper{"FileBecameALink",
               [](const fs::path& b) {
                 // The old file goes first because a link cannot be created over an existing name.
                 // The new target is inside the bundle, so the refusal is for the change of kind
                 // and not for leaving the bundle.
                 fs::remove(b / "Contents/Info.plist");
                 fs::create_symlink("Resources/My Preset%.txt", b / "Contents/Info.plist");
               },
               "changed: Contents/Info.plist"},
        Tamper{"LinkRetargeted",
               [](const fs::path& b) {
                 // The new target is a real folder inside the bundle, so only its difference from
                 // the recorded target counts.
                 fs::remove(b / "Contents/Current");
                 fs::create_symlink("Resources", b / "Contents/Current");
               },
               "changed: Contents/Current"},
        Tamper{"AbsoluteLink",
               [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "Contents/passwd"); },
               "link leaves the bundle: Contents/passwd"},
        Tamper{"ClimbingLink", [](const fs::path& b) { fs::create_symlink("../../x", b / "Contents/up"); },
               "link leaves the bundle: Contents/up"},
        // "Current" points at a folder, so climbing after it would be resolved from there.
        Tamper{"ClimbingThroughALink",
               [](const fs::path& b) { fs::create_symlink("Current/../..", b / "Contents/through"); },
               "link leaves the bundle: Contents/through"},
        Tamper{"HardLink",
               [](const fs::path& b) {
                 // The bundle's bytes and names stay as signed, but a second name outside it now
                 // shares the file, and writing through that name would change the signed content.
                 fs::create_hard_link(b / "Contents/Info.plist", b.parent_path() / "outside");
               },
               "hard link: Contents/Info.plist"},
        Tamper{"Fifo", [](const fs::path& b) { ::mkfifo((b / "Contents/pipe").c_str(), 0644); },
               "special file: Contents/pipe"},
        Tamper{"SetUserId",
               [](const fs::path& b) { ::chmod((b / "Contents/x86_64-linux/Echo.so").c_str(), 04755); },
               "set-id or sticky bit: Contents/x86_64-linux/Echo.so"},
        Tamper{"SignatureRemoved", [](const fs::path& b) { fs::remove_all(b / "Contents/_QuorSignature"); },
               "no signature"},
        Tamper{"SignatureFolderIsALink",
               [](const fs::path& b) {
                 // The moved manifest and signature are intact and still reachable through the
                 // link, yet this counts as no signature: the folder itself has to be a real one.
                 fs::rename(b / "Contents/_QuorSignature", b.parent_path() / "sig");
                 fs::create_directory_symlink(b.parent_path() / "sig", b / "Contents/_QuorSignature");
               },
               "no signature"},
        Tamper{"ManifestEdited",
               [](const fs::path& b) {
                 std::string m = test::readFile(b / "Contents/_QuorSignature/manifest");
                 test::writeFile(b / "Contents/_QuorSignature/manifest", m + "dir Contents/zzz\n");
                 // The folder is created to match the added line, so manifest and tree agree and
                 // only the signature over the manifest can refuse it.
                 fs::create_directory(b / "Contents/zzz");
               },
               "the signature does not match the manifest or the key"},
        Tamper{"SignatureNotHex",
               [](const fs::path& b) {
                 // The length and newline are right, so only the digits are wrong; the text is
                 // rejected as malformed before it could count as a mismatch.
                 test::writeFile(b / "Contents/_QuorSignature/signature", std::string(128, 'g') + "\n");
               },
               "malformed signature"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SignatureTest, AnotherKeyIsRefused) {
  // The other key is a well-formed one, so the check gets as far as the signature and reports a
  // mismatch, not a bad key.
  sign();
  EXPECT_EQ(verify(Signature::generateKey().publicHex),
            "the signature does not match the manifest or the key");
}

TEST_F(SignatureTest, AKeyThatIsNotAnEd25519PublicKeyIsRefused) {
  sign();
  // Keys that are too short, of the right length but not hex, and too long. The last begins with
  // the correct key, so a reader that ignored the extra two digits would accept it.
  for (const std::string& bad :
       {std::string(), std::string("abc"), std::string(64, 'z'), key.publicHex + "00"})
    EXPECT_EQ(verify(bad), "the signing key is not an Ed25519 public key in hex") << bad;
  EXPECT_FALSE(Signature::verified(bundle, ""));
}

TEST_F(SignatureTest, UnsignableTreesAreRefusedBySigning) {
  fs::create_symlink("/usr/lib", bundle / "Contents/lib");
  EXPECT_EQ(refusal([&] { sign(); }), "link leaves the bundle: Contents/lib");
  // The link is taken away again before the hard link is made, so each refusal has a single
  // possible cause.
  fs::remove(bundle / "Contents/lib");
  fs::create_hard_link(bundle / "Contents/Info.plist", home.root() / "twin");
  EXPECT_EQ(refusal([&] { sign(); }), "hard link: Contents/Info.plist");
  // A refused signing leaves nothing behind, not even an empty signature folder.
  EXPECT_FALSE(fs::exists(sigDir()));
}

TEST_F(SignatureTest, NonCanonicalManifestsAreRefusedEvenWhenSigned) {
  sign();
  const std::string good = test::readFile(sigDir() / "manifest");
  // Changes the first occurrence in a fresh copy of the good manifest, so edits never pile up. The
  // search is checked because a case whose text was not found would not test what it claims to.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string m = good;
    auto at = m.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return m.replace(at, from.size(), to);
  };
  const std::string infoLine = good.substr(good.find("file Contents/Info.plist"));
  // Just the Info.plist line with its newline, so it can be doubled as a whole line.
  const std::string info = infoLine.substr(0, infoLine.find('\n') + 1);
  struct Case {
    std::string text;
    const char* reason;
  };
  // Text can have a readable meaning and still be refused: 08 is 8, and %4D is the letter M, so
  // each names the same thing in another spelling. Repeating the Info.plist line or moving "dir
  // Contents" to the end fails in the same way. Lines that break the grammar are malformed
  // instead, such as a doubled space, a sign before the size, a "." step, a zero byte in a path or
  // a missing final newline.
  const Case cases[] = {
      {replaced("My%20Preset%25", "My%20Preset%2a"), "manifest not canonical"},
      {replaced("My%20Preset%25", "%4Dy%20Preset%25"), "manifest not canonical"},
      {replaced("Info.plist 8 ", "Info.plist 08 "), "manifest not canonical"},
      {replaced("Info.plist 8 ", "Info.plist  8 "), "malformed manifest"},
      {replaced("Info.plist 8 ", "Info.plist +8 "), "malformed manifest"},
      {replaced(info, info + info), "manifest not canonical"},
      {replaced("dir Contents\n", "") + "dir Contents\n", "manifest not canonical"},
      {replaced("dir Contents\n", "dir Contents/\n"), "malformed manifest"},
      {replaced("dir Contents\n", "dir Contents\ndir Contents/./x\n"), "malformed manifest"},
      {replaced("dir Contents\n", "dir Contents\ndir Contents/%00\n"), "malformed manifest"},
      {replaced("dir Contents\n", "dir Contents\ndir Contents/_QuorSignature\n"), "malformed manifest"},
      {replaced("dir Contents\n", "dir Contents\nfifo Contents/a\n"), "malformed manifest"},
      {replaced("dir Contents\n", "dir Contents\r\n"), "malformed manifest"},
      {replaced("quor-bundle 1\n", "quor-bundle 2\n"), "malformed manifest"},
      {replaced("quor-bundle 1\n", "quor-package 1\n"), "malformed manifest"},
      {good.substr(0, good.size() - 1), "malformed manifest"},
      {good + "\n", "malformed manifest"},
      {replaced("Current x86_64-linux", "Current ../../.."), "link leaves the bundle: Contents/Current"},
      {std::string(), "malformed manifest"},
      // The header alone lists nothing, so everything in the bundle is unlisted.
      {"quor-bundle 1\n", "unlisted: Contents"},
      {"quor-bundle 1\n\n", "malformed manifest"},
  };
  for (const Case& c : cases) {
    // Each round overwrites both signature files and leaves the rest of the tree alone, so the
    // cases do not depend on their order.
    plant(c.text);
    EXPECT_EQ(verify(), c.reason) << c.text;
  }
  // The same hex digits in upper case name the same bytes, but only one spelling is signed.
  std::string upper = good;
  const std::string sha = crypto::hex(crypto::sha256("<plist/>"));
  std::string shaUpper = sha;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and char may be signed.
  for (auto& ch : shaUpper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  plant(replaced(sha, shaUpper));
  EXPECT_EQ(verify(), "malformed manifest");
  // Planting the unchanged text is the control: it shows that plant makes a valid signature, so
  // the refusals above come from the edits.
  plant(good);
  EXPECT_EQ(verify(), "accepted") << "the planted original is fine";
}

class PackageTest : public ::testing::Test {
 protected:
  test::TestHome home;
  Signature::KeyPair key = Signature::generateKey();
  fs::path pkg = home.root() / "QuorDSP-Hub.pkg";
  // Not a real archive: signing and verifying treat the payload as plain bytes. The padding makes
  // it a little over 3000 bytes long.
  const std::string payload = "payload: a tar.gz of the Hub\n" + std::string(3000, 'x');

  std::string verify(const std::string& publicHex) {
    return refusal([&] { Signature::verifyPackage(pkg, publicHex); });
  }
};

TEST_F(PackageTest, ASignedPackageVerifiesAndYieldsItsPayload) {
  test::writeFile(pkg, payload);
  // The mode is set before signing and checked after it, so a signer that writes the package anew
  // has to carry the mode over.
  fs::permissions(pkg, fs::perms(0640));
  Signature::signPackage(pkg, key.privatePem);
  EXPECT_EQ(fs::status(pkg).permissions(), fs::perms(0640));
  // The result is the length of the payload without the signature block, which is smaller than the
  // file.
  EXPECT_EQ(Signature::verifyPackage(pkg, key.publicHex), payload.size());
  EXPECT_TRUE(Signature::verified(pkg, key.publicHex));
  // Extraction takes the public key as well, because it verifies before it writes. The output must
  // equal the payload exactly, with no part of the block left at its end.
  Signature::extractPayload(pkg, key.publicHex, home.root() / "out.tar.gz");
  EXPECT_EQ(test::readFile(home.root() / "out.tar.gz"), payload);
}

TEST_F(PackageTest, SigningAgainReplacesTheBlock) {
  test::writeFile(pkg, payload);
  Signature::signPackage(pkg, key.privatePem);
  const auto once = fs::file_size(pkg);
  Signature::signPackage(pkg, key.privatePem);
  // If the second signing took the signed file as its payload, the file would grow by another
  // block and the verified length would include the first one.
  EXPECT_EQ(fs::file_size(pkg), once);
  EXPECT_EQ(Signature::verifyPackage(pkg, key.publicHex), payload.size());
}

TEST_F(PackageTest, AnEmptyPayloadCanBeSigned) {
  test::writeFile(pkg, "");
  Signature::signPackage(pkg, key.privatePem);
  // Zero is a valid length here and not a sign of failure; a refusal is thrown, never returned.
  EXPECT_EQ(Signature::verifyPackage(pkg, key.publicHex), 0u);
}

TEST_F(PackageTest, TamperedUnsignedOrForeignPackagesAreRefused) {
  test::writeFile(pkg, payload);
  EXPECT_EQ(verify(key.publicHex), "no signature");
  Signature::signPackage(pkg, key.privatePem);
  // Every altered package below is made from this copy, so each differs from a valid one by a
  // single change.
  const std::string signedBytes = test::readFile(pkg);
  EXPECT_EQ(verify(Signature::generateKey().publicHex),
            "the signature does not match the package or the key");

  const std::string mismatch = "the signature does not match the package or the key";
  struct Case {
    std::string bytes;
    std::string reason;
  };
  std::string flipped = signedBytes;
  // Flips one bit inside the payload; the length and the signature block stay as they were.
  flipped[10] ^= 1;
  std::string sigFlipped = signedBytes;
  // The last byte is the newline, so this is the last digit before it. A '0' becomes '1' and
  // anything else becomes '0', so the digit always changes but stays hex, and the block is still
  // recognised.
  sigFlipped[sigFlipped.size() - 2] = sigFlipped[sigFlipped.size() - 2] == '0' ? '1' : '0';
  // The block is looked for at the very end of the file. Adding or removing a byte at the front
  // leaves it in place, so the signature is checked and does not match; doing the same at the end
  // means no block is found.
  const Case cases[] = {
      {flipped, mismatch},
      {sigFlipped, mismatch},
      {"x" + signedBytes, mismatch},
      {signedBytes.substr(1), mismatch},
      {signedBytes.substr(0, signedBytes.size() - 1), "no signature"},
      {signedBytes + "\n", "no signature"},
      {"", "no signature"},
  };
  for (const Case& c : cases) {
    test::writeFile(pkg, c.bytes);
    EXPECT_EQ(verify(key.publicHex), c.reason);
    const fs::path out = home.root() / "out";
    // Extraction has to refuse for the same reason as verification, and the target must not exist
    // afterwards, not even in part.
    EXPECT_EQ(refusal([&] { Signature::extractPayload(pkg, key.publicHex, out); }), c.reason);
    EXPECT_FALSE(fs::exists(out)) << "nothing is extracted from a refused package";
  }
  // A file that does not exist gives false, so callers of verified need not check for it first.
  EXPECT_FALSE(Signature::verified(home.root() / "missing.pkg", key.publicHex));
}

// The signer the maker, the demo data and the developer server use, as a command.
class SignerTool : public ::testing::Test {
 protected:
  test::TestHome home;

  // Returns the command's exit code, or -1 if it did not exit normally, for example after a
  // signal. The arguments go through a shell, so callers put paths in single quotes.
  int run(const std::string& args, std::string* out = nullptr) {
    // Error output is dropped, so out receives only what the command prints as its result.
    const std::string cmd = std::string(QUOR_SIGN) + " " + args + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string text;
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    // Called only after the output has been read to its end, since pclose waits for the command,
    // and a command still writing to a full pipe could never finish.
    int status = ::pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(SignerTool, MakesAKeySignsAndVerifiesBundlesAndPackages) {
  const fs::path keyFile = home.root() / "maker.pem";
  std::string publicHex;
  ASSERT_EQ(run("keygen '" + keyFile.string() + "'", &publicHex), 0);
  // Drops the newline so the key can be put into later commands and compared by length. If the
  // output were only newlines, the search would give npos, and npos + 1 wraps to 0 and clears the
  // string.
  publicHex.erase(publicHex.find_last_not_of('\n') + 1);
  EXPECT_EQ(publicHex.size(), 64u);
  EXPECT_EQ(fs::status(keyFile).permissions(), fs::perms(0600)) << "the private key is the maker's alone";
  EXPECT_NE(run("keygen '" + keyFile.string() + "'"), 0) << "an existing key is never overwritten";
  std::string again;
  // Also shows that the refused second keygen left the first key in place: the file still gives
  // the same public key.
  ASSERT_EQ(run("pubkey '" + keyFile.string() + "'", &again), 0);
  EXPECT_EQ(again, publicHex + "\n");

  const fs::path bundle = home.root() / "Echo.component";
  test::writeFile(bundle / "Contents/Info.plist", "<plist/>");
  const fs::path pkg = home.root() / "hub.pkg";
  test::writeFile(pkg, "payload");
  EXPECT_EQ(run("bundle '" + keyFile.string() + "' '" + bundle.string() + "'"), 0);
  EXPECT_EQ(run("package '" + keyFile.string() + "' '" + pkg.string() + "'"), 0);
  // The same verb serves a bundle folder and a package file, with no argument to say which it is.
  EXPECT_EQ(run("verify " + publicHex + " '" + bundle.string() + "'"), 0);
  EXPECT_EQ(run("verify " + publicHex + " '" + pkg.string() + "'"), 0);
  // The library accepts what the command signed, so the two agree on the format.
  EXPECT_TRUE(Signature::verified(bundle, publicHex));
  EXPECT_TRUE(Signature::verified(pkg, publicHex));

  test::writeFile(bundle / "Contents/Info.plist", "<plist>changed</plist>");
  // The exit codes differ in meaning: 1 is a refused signature, and 2, below, is a command the
  // tool does not know. Scripts can tell a refusal from a mistyped call.
  EXPECT_EQ(run("verify " + publicHex + " '" + bundle.string() + "'"), 1);
  EXPECT_EQ(run("verify " + Signature::generateKey().publicHex + " '" + pkg.string() + "'"), 1);
  EXPECT_EQ(run("frobnicate"), 2);
}

}  // namespace
