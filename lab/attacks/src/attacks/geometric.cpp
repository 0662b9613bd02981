#include "attack.h"

namespace quorvan::lab {

namespace {

// Eavesdroppers that, when their own output differs from A's, first flip the
// hidden unit they are least certain of, and then learn with A's output.
template <class Form> class GeometricAttack final : public Eavesdroppers<Form> {
public:
  GeometricAttack(std::int32_t count, tLearningRule rule) noexcept : Eavesdroppers<Form>(count, rule) {}

  void Step(const AgreeingStep& step, const typename Form::Input& input) noexcept {
    Form::Outputs(this->Machines(), input);
    for (auto& eve : this->Machines()) {
      this->CorrectGeometrically(eve, step.Output);
    }
    this->Learn(this->Machines(), input, step.Output);
  }
};

} // namespace

namespace attacks {

extern const AttackType Geometric{
    "geometric",
    "M independent eavesdroppers; one whose output differs from A's first flips its hidden unit with the "
    "smallest |local field| (the first of equals), then each learns with A's output",
    "Klimov, Mityagin and Shamir 2002, \"Analysis of neural cryptography\", ASIACRYPT 2002",
    MakeAttack<GeometricAttack>,
    EavesdropperAttack::BytesOf,
};

} // namespace attacks

} // namespace quorvan::lab
