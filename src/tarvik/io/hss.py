"""HSS (Hardening Soil with small-strain stiffness) tables: inputs, outputs and per soil type the
correlations that give every output from the inputs."""

from __future__ import annotations

from dataclasses import dataclass
from types import MappingProxyType
from typing import Callable, Mapping

from tarvik.io.formula import compile_formula
from tarvik.io.schema import Reader, is_symbol, number


@dataclass(frozen=True)
class HSSInput:
    name: str
    symbol: str
    description: str
    default: float
    minimum: float
    maximum: float
    singleStep: float
    decimals: int
    unit: str


@dataclass(frozen=True)
class HSSOutput:
    name: str
    symbol: str
    description: str
    decimals: int | str  # a number of decimals, or "scientific"
    unit: str


@dataclass(frozen=True)
class HSSEquation:
    output: str
    equation: str
    source: str


class HSS:
    """The HSS tables of a database and the predictor of the soil-model tab."""

    def __init__(self, inputs: tuple[HSSInput, ...], outputs: tuple[HSSOutput, ...],
                 parameters: Mapping[str, Mapping[str, HSSEquation]],
                 plans: Mapping[str, list[tuple[HSSOutput, Callable[[Mapping[str, float]], float]]]]) -> None:
        self.inputs = inputs
        self.outputs = outputs
        self.parameters: Mapping[str, Mapping[str, HSSEquation]] = MappingProxyType(
            {soil: MappingProxyType(dict(table)) for soil, table in parameters.items()})
        self._plans = dict(plans)
        self._inputs = {i.name: i for i in inputs}
        self._outputs = {o.name for o in outputs}
        self._describe: Callable[[str], tuple[float, ...]] | None = None

    def use_statistics(self, describe: Callable[[str], tuple[float, ...]]) -> None:
        """Take an unset input that the samples hold at its mean there (read at each prediction,
        so the soil-model tab's rows, which show that mean, and the outputs agree)."""
        self._describe = describe

    def _unset(self, item: HSSInput) -> float:
        if self._describe is not None:
            try:
                return self._describe(item.name)[0]
            except KeyError:
                pass
        return item.default

    def __repr__(self) -> str:
        return (f"HSS(soil types={list(self.parameters)}, inputs={[i.name for i in self.inputs]}, "
                f"outputs={[o.name for o in self.outputs]})")

    def predict(self, soilType: str, inputs: Mapping[str, float]) -> tuple[dict[str, str], dict[str, float]]:
        """Outputs of a soil type from the set inputs (name -> value); an unset input takes its mean in
        the samples, or its default where the samples do not hold it.

        Returns (equations, outputs): the equation text of every output that is not a set input, and
        the value of every output, a set input giving its own value.
        """
        if soilType not in self._plans:
            raise KeyError(f"unknown soil type {soilType!r} (expected one of {', '.join(self._plans)})")
        given: dict[str, float] = {}
        for name, value in inputs.items():
            if name not in self._inputs:
                raise KeyError(f"unknown HSS input {name!r}")
            given[name] = number(value, f"HSS input {name!r}")
        env = {i.symbol: given[i.name] if i.name in given else self._unset(i)
               for i in self.inputs if i.name not in self._outputs}
        for output, evaluate in self._plans[soilType]:
            if output.name in given:
                env[output.symbol] = given[output.name]
                continue
            try:
                env[output.symbol] = evaluate(env)
            except (ArithmeticError, ValueError) as error:
                text = self.parameters[soilType][output.name].equation
                raise ValueError(f"HSS output {output.name!r} of soil type {soilType!r} is not defined for these "
                                 f"inputs ({error}): {text}") from None
        table = self.parameters[soilType]
        outputs = {o.name: env[o.symbol] for o in self.outputs}
        equations = {o.name: table[o.name].equation for o in self.outputs if o.name not in given}
        return equations, outputs

    @classmethod
    def read(cls, spec: Reader) -> HSS:
        spec.only(["inputs", "outputs", "parameters"])
        inputs: list[HSSInput] = []
        for name, item in spec.sub("inputs", required=False).items():
            item.only(["symbol", "description", "default", "minimum", "maximum", "singleStep", "decimals", "unit"])
            symbol = _symbol(item, name)
            record = HSSInput(
                name=name, symbol=symbol, description=item.text("description", ""),
                default=item.number("default"), minimum=item.number("minimum"), maximum=item.number("maximum"),
                singleStep=item.number("singleStep"), decimals=item.decimals("decimals"),
                unit=item.text("unit", ""),
            )
            if not record.minimum <= record.default <= record.maximum:
                item.fail(f"default {record.default} lies outside minimum {record.minimum} .. maximum {record.maximum}")
            if record.singleStep <= 0:
                item.fail(f"must be positive, got {record.singleStep}", "singleStep")
            inputs.append(record)
        outputs: list[HSSOutput] = []
        for name, item in spec.sub("outputs", required=False).items():
            item.only(["symbol", "description", "decimals", "unit"])
            symbol = _symbol(item, name)
            decimals = item.get("decimals")
            if decimals != "scientific":
                if type(decimals) is not int:
                    item.fail(f'expected an integer or "scientific", got {type(decimals).__name__} {decimals!r}',
                              "decimals")
                decimals = item.decimals("decimals")
            outputs.append(HSSOutput(name, symbol, item.text("description", ""), decimals, item.text("unit", "")))

        input_symbols = {i.name: i.symbol for i in inputs}
        for record in outputs:
            if input_symbols.get(record.name, record.symbol) != record.symbol:
                spec.fail(f"{record.name!r} is an input with symbol {input_symbols[record.name]!r} and an output "
                          f"with symbol {record.symbol!r}; give both the same symbol")
        symbols: dict[str, str] = {}
        for record in [*inputs, *outputs]:
            owner = symbols.setdefault(record.symbol, record.name)
            if owner != record.name:
                spec.fail(f"{record.name!r} and {owner!r} have the same symbol {record.symbol!r}")
        by_symbol = {o.symbol: o for o in outputs}
        known = set(symbols)

        parameters: dict[str, dict[str, HSSEquation]] = {}
        plans = {}
        for soil, table in spec.sub("parameters", required=False).items():
            table.only([o.name for o in outputs])
            equations: dict[str, HSSEquation] = {}
            evaluators: dict[str, Callable[[Mapping[str, float]], float]] = {}
            needs: dict[str, list[str]] = {}
            for output in outputs:
                if output.name not in table.table:
                    table.fail(f"no equation for the output {output.name!r}")
                entry = table.sub(output.name)
                entry.only(["equation", "source"])
                text, tree, used = entry.formula("equation", known, "HSS inputs or outputs")
                equations[output.name] = HSSEquation(output.name, text, entry.text("source", ""))
                evaluators[output.name] = compile_formula(tree)
                needs[output.name] = [by_symbol[s].name for s in used if s in by_symbol]
            plans[soil] = [(o, evaluators[o.name]) for o in _order(table, outputs, needs)]
            parameters[soil] = equations
        return cls(tuple(inputs), tuple(outputs), parameters, plans)


def _symbol(item: Reader, name: str) -> str:
    symbol = item.text("symbol", name)
    if not is_symbol(symbol):
        item.fail(f"{symbol!r} cannot stand for a value in a formula; give a `symbol` such as "
                  f"a letter followed by letters, digits or underscores")
    return symbol


def _order(table: Reader, outputs: list[HSSOutput], needs: Mapping[str, list[str]]) -> list[HSSOutput]:
    """Outputs in an order in which each comes after the outputs its equation reads."""
    by_name = {o.name: o for o in outputs}
    done: dict[str, None] = {}
    active: list[str] = []

    def visit(name: str) -> None:
        if name in done:
            return
        if name in active:
            cycle = active[active.index(name):] + [name]
            table.fail("the equations depend on each other in a circle: " + " -> ".join(cycle))
        active.append(name)
        for need in needs[name]:
            if need != name:
                visit(need)
            else:
                table.fail(f"the equation of {name!r} uses {name!r} itself")
        active.pop()
        done[name] = None

    for output in outputs:
        visit(output.name)
    return [by_name[name] for name in done]


__all__ = ["HSS", "HSSEquation", "HSSInput", "HSSOutput"]
