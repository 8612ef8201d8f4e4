// The session token in the Credential Manager: kept, replaced, forgotten,
// apart for each key, and never cut.

#include <string>

#include "platform/windows/secret_store_credman.hpp"
#include "wine_check.hpp"

// Walks two stores through saving, replacing, refusing and forgetting, with each step building on
// what the last one left. Saving null means forget. Loading has two layers: the outer tells
// whether the read worked, the inner whether a token is kept.
int test_secret_store_credman() {
  using namespace velko;
  wine::Check check("secret_store_credman");
  SecretStoreOptions options{"com.tarvin.app.Sesion", "relay", "http://127.0.0.1:47801", "Velko: sesión", {}};
  SecretStoreOptions other = options;
  // Just the key differs, so the two stores stay apart by that part of the credential's name
  // alone.
  other.key = "https://relay.velko.invalid";
  auto store = make_credential_manager_store(options);
  auto neighbour = make_credential_manager_store(other);
  check.that(credential_target(options) == L"com.tarvin.app.Sesion/relay=http://127.0.0.1:47801",
             "the credential is named by schema, attribute and key");

  check.that(store->save(std::nullopt).has_value(), "forgetting nothing succeeds");
  auto empty = store->load();
  check.that(empty && !*empty, "nothing kept reads as nothing");
  const std::string token = "eyJ0b2tlbiI6ICLDsSJ9.\xC3\xB1\x00\xFF." + std::string(2500, 'x');
  auto saved = store->save(token);
  check.that(saved.has_value(), "a token is kept: " + (saved ? std::string() : saved.error()));
  check.that(neighbour->save(std::string("other")).has_value(), "another key's token is kept");
  auto kept = store->load();
  check.that(kept && *kept == token, "and read back byte for byte");
  check.that(store->save(std::string("second")).has_value(), "a token is replaced");
  kept = store->load();
  check.that(kept && *kept == std::optional<std::string>("second"), "the new one is read");
  // 5 * 512 is 2560 bytes, so this token of 2561 is one over the limit.
  auto too_long = store->save(std::string(5 * 512 + 1, 'x'));
  check.that(!too_long, "a token longer than the store keeps is refused");
  // A refused save must not have cleared or cut the earlier token on its way to failing.
  kept = store->load();
  check.that(kept && *kept == std::optional<std::string>("second"), "and the kept one stays");
  check.that(store->save(std::nullopt).has_value(), "a token is forgotten");
  kept = store->load();
  check.that(kept && !*kept, "and reads as nothing");
  // Read after the first store has forgotten its own token, to show that forgetting reaches one
  // key.
  auto theirs = neighbour->load();
  check.that(theirs && *theirs == std::optional<std::string>("other"), "another key's token stays");
  (void)neighbour->save(std::nullopt);
  return check.result();
}
