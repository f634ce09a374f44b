// Skips, by method name, the tests that the runner names in the system
// property "tarnwick.test.skip" (comma-separated): behaviour a database
// differs in by its nature, each named with its reason where the suite is
// registered. Loaded by JUnit's extension auto-detection.
package tarnwick.db.oci;

import java.util.Arrays;
import java.util.HashSet;
import java.util.Set;
import org.junit.jupiter.api.extension.ConditionEvaluationResult;
import org.junit.jupiter.api.extension.ExecutionCondition;
import org.junit.jupiter.api.extension.ExtensionContext;

public final class KnownDifferences implements ExecutionCondition {
    private static final Set<String> SKIPPED = new HashSet<>(
            Arrays.asList(System.getProperty("tarnwick.test.skip", "").split(",")));

    @Override
    public ConditionEvaluationResult evaluateExecutionCondition(ExtensionContext context) {
        return context.getTestMethod()
                .filter(m -> SKIPPED.contains(m.getName()))
                .map(m -> ConditionEvaluationResult.disabled(
                        "a known difference of this database: " + m.getName()))
                .orElse(ConditionEvaluationResult.enabled("not a known difference"));
    }
}
