<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
  <context>
    <name>Brisel</name>
    <message>
      <source>Add parameter</source>
      <translation>添加参数</translation>
    </message>
    <message>
      <source>Delete parameter</source>
      <translation>删除参数</translation>
    </message>
    <message>
      <source>Input parameters</source>
      <translation>输入参数</translation>
    </message>
    <message>
      <source>VELT prediction results</source>
      <translation>VELT 预测结果</translation>
    </message>
    <message>
      <source>Predict</source>
      <translation>预测</translation>
    </message>
    <message>
      <source>ORMIC prediction results</source>
      <translation>ORMIC 预测结果</translation>
    </message>
    <message>
      <source>Probability density function (PDF)</source>
      <translation>概率密度函数 (PDF)</translation>
    </message>
    <message>
      <source>Unconditional PDF</source>
      <translation>无条件 PDF</translation>
    </message>
    <message>
      <source>Unconditional</source>
      <translation>无条件</translation>
    </message>
    <message>
      <source>Conditional PDF</source>
      <translation>条件 PDF</translation>
    </message>
    <message>
      <source>Conditional</source>
      <translation>条件</translation>
    </message>
    <message>
      <source>lb</source>
      <translation>下限</translation>
    </message>
    <message>
      <source>ub</source>
      <translation>上限</translation>
    </message>
    <message>
      <source>mean</source>
      <translation>中值</translation>
    </message>
    <message>
      <source>Every property is an input, so nothing is left to predict.</source>
      <translation>所有属性均已作为输入，没有可预测的属性。</translation>
    </message>
    <message>
      <source>These inputs lie outside the values that their distributions, fitted to the database, cover; no prediction can be made from them:</source>
      <translation>以下输入超出了其依据数据库拟合的分布所覆盖的取值范围，无法据此进行预测：</translation>
    </message>
    <message>
      <source>its distribution covers values between %1 and %2</source>
      <translation>其分布覆盖 %1 至 %2 之间的值</translation>
    </message>
    <message>
      <source>its distribution covers values above %1</source>
      <translation>其分布覆盖大于 %1 的值</translation>
    </message>
    <message>
      <source>its distribution covers values below %1</source>
      <translation>其分布覆盖小于 %1 的值</translation>
    </message>
    <message>
      <source>The prediction gave no finite values for these inputs.</source>
      <translation>对于这些输入，预测没有给出有限的数值。</translation>
    </message>
    <message>
      <source>Error</source>
      <translation>错误</translation>
    </message>
    <message>
      <source>All parameters have been added</source>
      <translation>所有参数均已添加</translation>
    </message>
    <message>
      <source>The equations could not be evaluated for the values entered:</source>
      <translation>无法根据输入的数值计算这些方程：</translation>
    </message>
    <message>
      <source>%1 from %2: %3</source>
      <translation>%1（由 %2 得出）：%3</translation>
    </message>
    <message>
      <source>These equations give no result for the values entered; their rows stay empty:</source>
      <translation>这些方程对输入的数值没有结果，其行保持为空：</translation>
    </message>
    <message>
      <source>the equation gives no real number</source>
      <translation>方程没有给出实数</translation>
    </message>
    <message>
      <source>the equation gives an infinite value or one too large to show</source>
      <translation>方程给出无穷大或过大而无法显示的值</translation>
    </message>
    <message>
      <source>the equation gives no number</source>
      <translation>方程没有给出数值</translation>
    </message>
    <message>
      <source>the equation needs %1, which has no value</source>
      <translation>方程需要 %1，但它没有值</translation>
    </message>
    <message>
      <source>No value</source>
      <translation>无值</translation>
    </message>
    <message>
      <source>Mean</source>
      <translation>均值</translation>
    </message>
    <message>
      <source>Minimum</source>
      <translation>最小值</translation>
    </message>
    <message>
      <source>Maximum</source>
      <translation>最大值</translation>
    </message>
    <message>
      <source>Standard deviation</source>
      <translation>标准差</translation>
    </message>
    <message>
      <source>Coefficient of variation</source>
      <translation>变异系数</translation>
    </message>
  </context>
  <context>
    <name>Fendal</name>
    <message>
      <source>Input parameters</source>
      <translation>输入参数</translation>
    </message>
    <message>
      <source>Soil type</source>
      <translation>土类</translation>
    </message>
    <message>
      <source>HSS model parameters</source>
      <translation>HSS 模型参数</translation>
    </message>
    <message>
      <source>the equation gives no real number</source>
      <translation>方程没有给出实数</translation>
    </message>
    <message>
      <source>the equation gives an infinite value or one too large to show</source>
      <translation>方程给出无穷大或过大而无法显示的值</translation>
    </message>
    <message>
      <source>the equation gives no number</source>
      <translation>方程没有给出数值</translation>
    </message>
    <message>
      <source>the equation needs %1, which has no value</source>
      <translation>方程需要 %1，但它没有值</translation>
    </message>
    <message>
      <source>No value</source>
      <translation>无值</translation>
    </message>
    <message>
      <source>Mean</source>
      <translation>均值</translation>
    </message>
    <message>
      <source>Minimum</source>
      <translation>最小值</translation>
    </message>
    <message>
      <source>Maximum</source>
      <translation>最大值</translation>
    </message>
    <message>
      <source>Standard deviation</source>
      <translation>标准差</translation>
    </message>
    <message>
      <source>Coefficient of variation</source>
      <translation>变异系数</translation>
    </message>
  </context>
  <context>
    <name>Kavrel</name>
    <message>
      <source>Unset</source>
      <translation>取消设置</translation>
    </message>
    <message>
      <source>Set</source>
      <translation>设置</translation>
    </message>
    <message>
      <source>Kavrel has no attribute</source>
      <translation>Kavrel 没有属性</translation>
    </message>
  </context>
  <context>
    <name>Lumret</name>
    <message>
      <source>Warning</source>
      <translation>警告</translation>
    </message>
  </context>
  <context>
    <name>Sondry</name>
    <message>
      <source>Figure</source>
      <translation>图</translation>
    </message>
  </context>
  <context>
    <name>TarvikMainWindow</name>
    <message>
      <source>Tarvik</source>
      <translation>Tarvik</translation>
    </message>
    <message>
      <source>Property prediction</source>
      <translation>土性参数预测</translation>
    </message>
    <message>
      <source>HSS model parameters</source>
      <translation>HSS 模型参数</translation>
    </message>
  </context>
  <context>
    <name>Warbel</name>
    <message>
      <source>Tarvik</source>
      <translation>Tarvik</translation>
    </message>
    <message>
      <source>Close all windows?</source>
      <translation>关闭所有窗口？</translation>
    </message>
  </context>
  <context>
    <name>tarvik.decorators</name>
    <message>
      <source>Error</source>
      <translation>错误</translation>
    </message>
    <message>
      <source>The operation failed:</source>
      <translation>操作失败：</translation>
    </message>
  </context>
</TS>
