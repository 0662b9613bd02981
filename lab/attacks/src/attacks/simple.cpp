#include "attack.h"

namespace quorvan::lab {

namespace {

// Eavesdroppers that compute their own output on every agreeing step and then
// learn with A's output in its place.
template <class Form> class SimpleAttack final : public Eavesdroppers<Form> {
public:
  SimpleAttack(std::int32_t count, tLearningRule rule) noexcept : Eavesdroppers<Form>(count, rule) {}

  void Step(const AgreeingStep& step, const typename Form::Input& input) noexcept {
    Form::Outputs(this->Machines(), input);
    this->Learn(this->Machines(), input, step.Output);
  }
};

} // namespace

namespace attacks {

extern const AttackType Simple{
    "simple",
    "M independent eavesdroppers, each learning with its own hidden units' outputs and A's output",
    "Klimov, Mityagin and Shamir 2002, \"Analysis of neural cryptography\", ASIACRYPT 2002",
    MakeAttack<SimpleAttack>,
    EavesdropperAttack::BytesOf,
};

} // namespace attacks

} // namespace quorvan::lab
